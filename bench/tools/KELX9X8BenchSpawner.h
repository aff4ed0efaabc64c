#ifndef KELX9X8BenchSpawner_H
#define KELX9X8BenchSpawner_H

// Runs programs for the benchmarks from a small helper process forked at start-up, before the
// benchmark process grows: a child forked from a grown process would count that process's pages
// in its peak resident set. The helper forks and executes each program and reports its exit code,
// peak resident set, wall time and CPU time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct KELX9X8SpawnResult {
  int exitCode = -1;
  long peakKiB = 0;     // maximum resident set of the program
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
};

class KELX9X8BenchSpawner {
 public:
  static KELX9X8BenchSpawner& Instance() {
    static KELX9X8BenchSpawner spawner;
    return spawner;
  }
  // Forks the helper; call first thing in main.
  void Start() {
    int requests[2];
    int answers[2];
    if (::pipe(requests) != 0 || ::pipe(answers) != 0) return;
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::close(requests[1]);
      ::close(answers[0]);
      Serve(requests[0], answers[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    toHelper_ = requests[1];
    fromHelper_ = answers[0];
  }
  // Runs `argv` with its standard output to `output` (standard error to /dev/null) and the
  // environment variables `environment` ("NAME=value") added. False when the helper failed.
  bool Run(const std::vector<std::string>& argv, const std::string& output,
           const std::vector<std::string>& environment, KELX9X8SpawnResult& result) {
    std::string request = output;
    request += '\t';
    request += std::to_string(environment.size());
    for (const std::string& variable : environment) request += "\t" + variable;
    for (const std::string& arg : argv) request += "\t" + arg;
    request += '\n';
    if (toHelper_ < 0 || ::write(toHelper_, request.data(), request.size()) < 0) return false;
    char answer[128] = {};
    std::size_t got = 0;
    while (got < sizeof answer - 1) {
      const ssize_t n = ::read(fromHelper_, answer + got, 1);
      if (n <= 0) return false;
      if (answer[got++] == '\n') break;
    }
    return std::sscanf(answer, "%d %ld %lf %lf", &result.exitCode, &result.peakKiB,
                       &result.wallSeconds, &result.cpuSeconds) == 4;
  }

 private:
  static std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
      if (c == '\t') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    fields.push_back(field);
    return fields;
  }
  static void Serve(int requests, int answers) {
    std::string line;
    char c;
    while (::read(requests, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      const std::vector<std::string> fields = Split(line);
      line.clear();
      const std::size_t variables = fields.size() > 1 ? std::stoul(fields[1]) : 0;
      std::vector<char*> argv;
      for (std::size_t i = 2 + variables; i < fields.size(); ++i) {
        argv.push_back(const_cast<char*>(fields[i].c_str()));
      }
      argv.push_back(nullptr);
      const auto start = std::chrono::steady_clock::now();
      const pid_t child = ::fork();
      if (child == 0) {
        const int out = ::open(fields[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out >= 0 ? out : null, 1);
        ::dup2(null, 2);
        for (std::size_t i = 2; i < 2 + variables; ++i) ::putenv(const_cast<char*>(fields[i].c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      int status = 0;
      struct rusage usage = {};
      ::wait4(child, &status, 0, &usage);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      char answer[128];
      const int length = std::snprintf(answer, sizeof answer, "%d %ld %.6f %.6f\n", code,
                                       usage.ru_maxrss, wall, cpu);
      if (::write(answers, answer, static_cast<std::size_t>(length)) < 0) return;
    }
  }
  int toHelper_ = -1;
  int fromHelper_ = -1;
};

// The main of a benchmark program that runs x9x8check: the spawner started first, while the
// process is still small, then the benchmarks the command line names.
inline int KELX9X8SpawningBenchmarkMain(int argc, char** argv) {
  KELX9X8BenchSpawner::Instance().Start();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#endif
