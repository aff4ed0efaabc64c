// x9x8check -j N against -j 1 on the same 4·N generated models of 50,000 elements, for N = 2, 4
// and the number of cores: the wall time of the whole command (the parallel processes, the
// gathering of their outputs in order), and the speed-up over -j 1 measured in the same
// iteration, and N separate processes given the same models as the ceiling of this machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kElements = 50000;

// Starts the binary with these arguments, standard output and error to /dev/null; raises when it
// cannot be started.
pid_t Start(const std::vector<std::string>& args) {
  std::vector<std::string> argvText{X9X8CHECK_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start x9x8check");
  return pid;
}

// Waits for a process started by Start; raises when it exited with 2 or was ended by a signal.
void Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("x9x8check failed");
}

// Runs the binary once with each of these argument lists, all at the same time; the wall time in
// seconds until the last has ended.
double RunTogether(const std::vector<std::vector<std::string>>& commands) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const std::vector<std::string>& args : commands) pids.push_back(Start(args));
  for (const pid_t pid : pids) Wait(pid);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Run(const std::vector<std::string>& args) { return RunTogether({args}); }

// The generated models, made once for all the benchmarks, removed at exit.
class Models {
 public:
  ~Models() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // The first `count` models.
  std::vector<std::string> First(int count) {
    if (folder_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/x9x8check-parallel-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      folder_ = pattern;
    }
    while (static_cast<int>(paths_.size()) < count) {
      const std::string path = folder_ + "/model-" + std::to_string(paths_.size()) + ".json";
      Run({"generate", "--elements", std::to_string(kElements), "--seed", std::to_string(paths_.size() + 1),
           "-o", path});
      paths_.push_back(path);
    }
    return std::vector<std::string>(paths_.begin(), paths_.begin() + count);
  }

 private:
  std::string folder_;
  std::vector<std::string> paths_;
};
Models models;

// Arguments: N. Each iteration runs -j 1 (the reference) and then -j N on the same 4·N models;
// the iteration's time is that of -j N. Beside them, the machine's own ceiling: N separate
// x9x8check processes started at once, each given the four models that -j N gives one child;
// what they gain over -j 1 is what N busy cores of this machine allow (shared cache and memory
// bandwidth, other guests), with nothing of -j's own work.
void BM_ParallelModels(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const std::vector<std::string> paths = models.First(4 * jobs);
  const auto command = [&](int j) {
    std::vector<std::string> args{"-q", "-j", std::to_string(j)};
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  };
  std::vector<std::vector<std::string>> separate;
  for (int k = 0; k < jobs; ++k) {
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), paths.begin() + 4 * k, paths.begin() + 4 * (k + 1));
    separate.push_back(std::move(args));
  }
  double serial = 0;
  double parallel = 0;
  double apart = 0;
  for (auto _ : state) {
    const double one = Run(command(1));
    const double many = Run(command(jobs));
    const double together = RunTogether(separate);
    serial += one;
    parallel += many;
    apart += together;
    state.SetIterationTime(many);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["models"] = 4.0 * jobs;
  state.counters["j1_seconds"] = serial / iterations;
  state.counters["speedup"] = serial / parallel;
  state.counters["speedup_per_job"] = serial / parallel / jobs;
  state.counters["separate_speedup"] = serial / apart;
  state.counters["speedup_vs_separate"] = apart / parallel;
}

void Jobs(benchmark::internal::Benchmark* bench) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  bench->Arg(2)->Arg(4);
  if (cores > 4) bench->Arg(cores);
}
BENCHMARK(BM_ParallelModels)->Apply(Jobs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
