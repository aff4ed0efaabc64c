#include "KELX9X8Parallel.h"

#include "KELX9X8Output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

extern char** environ;

namespace {

// An unnamed temporary file for a child's output.
int TemporaryFile() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/x9x8check-job-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

bool CopyFile(int fd, std::ostream& to) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  if (auto* buffer = dynamic_cast<KELX9X8FdStreamBuf*>(to.rdbuf())) {
    switch (buffer->CopyFrom(fd)) {
      case KELX9X8FdStreamBuf::Copy::Copied:
        return true;
      case KELX9X8FdStreamBuf::Copy::Failed:
        to.setstate(std::ios::badbit);
        return false;
      case KELX9X8FdStreamBuf::Copy::Unsupported:
        break;  // copied by reading, below
    }
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    to.write(buffer, got);
    if (!to) return false;
  }
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool done = false;
};

}  // namespace

std::vector<KELX9X8ModelRun> KELX9X8SplitModels(const std::vector<std::uint64_t>& sizes, int jobs) {
  std::vector<KELX9X8ModelRun> runs;
  const std::size_t count = sizes.size();
  if (count == 0) return runs;
  std::uint64_t known = 0;
  std::size_t knownCount = 0;
  for (const std::uint64_t size : sizes) {
    if (size > 0) {
      known += size;
      ++knownCount;
    }
  }
  const std::uint64_t average = knownCount > 0 ? known / knownCount : 1;
  std::vector<std::uint64_t> weight(sizes);
  std::uint64_t remaining = 0;
  for (std::uint64_t& w : weight) {
    if (w == 0) w = average > 0 ? average : 1;
    remaining += w;
  }
  std::size_t runsLeft = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(jobs, 1)));
  std::size_t next = 0;
  while (next < count) {
    KELX9X8ModelRun run{next, next};
    if (runsLeft <= 1) {
      run.end = count;
    } else {
      const std::uint64_t share = remaining / runsLeft;
      std::uint64_t taken = 0;
      // Take at least one model, and leave at least one for each run still to come.
      while (run.end < count - (runsLeft - 1)) {
        const std::uint64_t with = taken + weight[run.end];
        if (run.end > run.begin && with > share && with - share > share - taken) break;
        taken = with;
        ++run.end;
        if (taken >= share) break;
      }
      remaining -= taken;
    }
    runs.push_back(run);
    next = run.end;
    if (runsLeft > 1) --runsLeft;
  }
  return runs;
}

std::vector<int> KELX9X8RunChildren(const std::string& executable, const std::vector<KELX9X8ChildJob>& jobs,
                                    int parallel, std::ostream& out, std::ostream& err,
                                    const std::function<void(int done, int total)>& progress) {
  const int total = static_cast<int>(jobs.size());
  int totalModels = 0;
  int modelsEnded = 0;
  for (const KELX9X8ChildJob& job : jobs) totalModels += job.models;
  std::vector<int> codes(jobs.size(), -1);
  std::vector<Child> children(jobs.size());
  std::map<pid_t, int> running;
  int next = 0;
  int emitted = 0;
  bool stopping = false;
  if (parallel < 1) parallel = 1;

  const auto start = [&](int index) {
    Child& child = children[static_cast<std::size_t>(index)];
    child.out = TemporaryFile();
    child.err = TemporaryFile();
    std::vector<std::string> argvText{executable};
    argvText.insert(argvText.end(), jobs[static_cast<std::size_t>(index)].args.begin(),
                    jobs[static_cast<std::size_t>(index)].args.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!jobs[static_cast<std::size_t>(index)].standardInput) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, child.out, 1);
    posix_spawn_file_actions_adddup2(&actions, child.err, 2);
    pid_t pid = -1;
    const int failed = (child.out < 0 || child.err < 0)
                           ? EMFILE
                           : ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      codes[static_cast<std::size_t>(index)] = 2;
      child.done = true;
      return;
    }
    child.pid = pid;
    running[pid] = index;
  };

  while (emitted < total) {
    while (!stopping && next < total && static_cast<int>(running.size()) < parallel) start(next++);
    // Copy every finished job whose predecessors are copied.
    while (emitted < total && children[static_cast<std::size_t>(emitted)].done) {
      Child& child = children[static_cast<std::size_t>(emitted)];
      if (!stopping) {
        if (child.err >= 0) CopyFile(child.err, err);
        if (child.out >= 0 && !CopyFile(child.out, out)) stopping = true;
        err.flush();
        out.flush();
        if (!out) stopping = true;
      }
      if (child.out >= 0) ::close(child.out);
      if (child.err >= 0) ::close(child.err);
      ++emitted;
    }
    if (stopping) {
      for (const auto& entry : running) ::kill(entry.first, SIGTERM);
    }
    if (running.empty()) {
      if (stopping || next >= total) break;
      continue;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    const int index = found->second;
    running.erase(found);
    codes[static_cast<std::size_t>(index)] = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    children[static_cast<std::size_t>(index)].done = true;
    modelsEnded += jobs[static_cast<std::size_t>(index)].models;
    if (progress) progress(modelsEnded, totalModels);
  }
  for (int i = emitted; i < total; ++i) {
    Child& child = children[static_cast<std::size_t>(i)];
    if (child.out >= 0) ::close(child.out);
    if (child.err >= 0) ::close(child.err);
  }
  return codes;
}
