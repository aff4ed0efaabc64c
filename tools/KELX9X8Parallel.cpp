#include "KELX9X8Parallel.h"

#include "KELX9X8Output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace {

// TMPDIR when it names a folder, else null.
const char* GivenTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? tmp : nullptr;
}

// The folder of the temporary files of -j: TMPDIR, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = GivenTemporaryFolder();
  return tmp != nullptr ? tmp : "/tmp";
}

// An unnamed temporary file for a child's output.
int TemporaryFile() {
  const std::string folder = TemporaryFolder();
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

// A file in memory for a child's messages, so that they outlive a full TMPDIR; a temporary file
// where the system makes none.
int MessagesFile() {
  const int fd = ::memfd_create("x9x8check-job-messages", MFD_CLOEXEC);
  return fd >= 0 ? fd : TemporaryFile();
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool done = false;
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool reportLost = false;  // it could not write its report (and said so)
};

}  // namespace

std::string KELX9X8TemporaryFolderName() {
  return GivenTemporaryFolder() != nullptr ? TemporaryFolder() + " (TMPDIR)" : TemporaryFolder();
}

std::string KELX9X8JobName(const std::vector<std::string>& models, std::size_t begin, std::size_t end) {
  if (end - begin == 1) return models[begin];
  return models[begin] + " to " + models[end - 1] + " (" + std::to_string(end - begin) + " models)";
}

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

std::vector<KELX9X8ModelRun> KELX9X8JoinRunsOfOneFile(const std::vector<KELX9X8ModelRun>& runs,
                                                      const std::vector<std::size_t>& sameAs) {
  std::vector<KELX9X8ModelRun> joined;
  for (const KELX9X8ModelRun& run : runs) {
    joined.push_back(run);
    for (std::size_t i = run.begin; i < run.end && i < sameAs.size(); ++i) {
      while (sameAs[i] < joined.back().begin) {
        const std::size_t end = joined.back().end;
        joined.pop_back();
        joined.back().end = end;
      }
    }
  }
  return joined;
}

std::vector<int> KELX9X8RunChildren(const std::string& executable, const std::vector<KELX9X8ChildJob>& jobs,
                                    int parallel, std::ostream& out, std::ostream& err,
                                    const std::function<void(int done, int total)>& progress,
                                    const std::function<void()>& beforeOutput) {
  const int total = static_cast<int>(jobs.size());
  int totalModels = 0;
  int modelsEnded = 0;
  int modelsShown = 0;
  for (const KELX9X8ChildJob& job : jobs) totalModels += job.models;
  std::vector<int> codes(jobs.size(), -1);
  std::vector<Child> children(jobs.size());
  std::map<pid_t, int> running;
  int next = 0;
  int emitted = 0;
  bool stopping = false;     // the output failed: the children are ended, nothing more copied
  bool noMoreStarts = false;  // a job could not be started
  int stopSignal = 0;         // a signal to forward and then end by
  if (parallel < 1) parallel = 1;

  const auto tell = [&](const std::string& text) {
    if (beforeOutput) beforeOutput();
    err << "x9x8check: " << text << "\n" << std::flush;
  };

  // The signals that stop the run, blocked here and waited for with the children's ends; the
  // children start with the mask and dispositions this process had.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now;
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&stops, signal);
  }
  // The children's ends are learnt by waiting for them, which an ignored SIGCHLD would prevent.
  struct sigaction childAction;
  const bool childIgnored = ::sigaction(SIGCHLD, nullptr, &childAction) == 0 && childAction.sa_handler == SIG_IGN;
  if (childIgnored) ::signal(SIGCHLD, SIG_DFL);
  sigset_t waited = stops;
  sigaddset(&waited, SIGCHLD);
  sigset_t previousMask;
  ::sigprocmask(SIG_BLOCK, &waited, &previousMask);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previousMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  // Starts a job: false, with errno, when it could not be.
  const auto start = [&](int index) {
    Child& child = children[static_cast<std::size_t>(index)];
    const KELX9X8ChildJob& job = jobs[static_cast<std::size_t>(index)];
    std::string what;
    child.out = TemporaryFile();
    if (child.out >= 0) child.err = MessagesFile();
    int failed = 0;
    if (child.out < 0 || child.err < 0) {
      failed = errno;
      what = "cannot make a temporary file in " + KELX9X8TemporaryFolderName();
    } else {
      std::vector<std::string> argvText{executable};
      argvText.insert(argvText.end(), job.args.begin(), job.args.end());
      std::vector<char*> argv;
      for (std::string& text : argvText) argv.push_back(text.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      if (!job.standardInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, child.out, 1);
      posix_spawn_file_actions_adddup2(&actions, child.err, 2);
      pid_t pid = -1;
      failed = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (failed == 0) {
        child.pid = pid;
        running[pid] = index;
        return true;
      }
      what = "cannot start " + executable;
    }
    if (child.out >= 0) ::close(child.out);
    if (child.err >= 0) ::close(child.err);
    child.out = child.err = -1;
    // Short of descriptors or processes while others run: try again when one has ended.
    if ((failed == EMFILE || failed == ENFILE || failed == EAGAIN) && !running.empty()) {
      parallel = std::max(1, static_cast<int>(running.size()));
      return false;
    }
    tell("-j: " + what + ": " + std::strerror(failed) + "; " + job.name +
         (index + 1 < total ? " and the models after it" : "") + " not checked");
    codes[static_cast<std::size_t>(index)] = 2;
    child.done = true;
    noMoreStarts = true;
    return false;
  };

  // The children that have ended, reaped.
  const auto reap = [&] {
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid < 0 && errno == EINTR) continue;
      if (pid < 0 && errno == ECHILD) {
        // Reaped by no one here (SIGCHLD ignored): their ends cannot be known.
        for (const auto& entry : running) {
          children[static_cast<std::size_t>(entry.second)].done = true;
          codes[static_cast<std::size_t>(entry.second)] = 2;
          modelsEnded += jobs[static_cast<std::size_t>(entry.second)].models;
        }
        running.clear();
        return;
      }
      if (pid <= 0) return;
      const auto found = running.find(pid);
      if (found == running.end()) continue;
      const int index = found->second;
      running.erase(found);
      Child& child = children[static_cast<std::size_t>(index)];
      child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      child.reportLost = WIFEXITED(status) && WEXITSTATUS(status) == kKELX9X8ChildReportLost;
      codes[static_cast<std::size_t>(index)] = WIFEXITED(status) && !child.reportLost ? WEXITSTATUS(status) : 2;
      child.done = true;
      modelsEnded += jobs[static_cast<std::size_t>(index)].models;
    }
  };

  while (emitted < total) {
    // Copy every finished job whose predecessors are copied.
    while (emitted < total && children[static_cast<std::size_t>(emitted)].done) {
      Child& child = children[static_cast<std::size_t>(emitted)];
      if (!stopping && stopSignal == 0) {
        if (beforeOutput) beforeOutput();
        if (child.err >= 0) CopyFile(child.err, err);
        if (child.signal != 0) {
          tell("-j: the process checking " + jobs[static_cast<std::size_t>(emitted)].name + " was ended by signal " +
               std::to_string(child.signal) + " (" + ::strsignal(child.signal) + "); its report is left out");
        } else if (!child.reportLost && child.out >= 0 && !CopyFile(child.out, out)) {
          stopping = true;
        }
        err.flush();
        out.flush();
        if (!out) stopping = true;
      }
      if (child.out >= 0) ::close(child.out);
      if (child.err >= 0) ::close(child.err);
      child.out = child.err = -1;
      ++emitted;
    }
    if (progress && modelsEnded != modelsShown && !stopping && stopSignal == 0) {
      modelsShown = modelsEnded;
      progress(modelsEnded, totalModels);
    }
    // Started after the copies, so that the descriptors of the jobs copied are free again.
    while (!stopping && !noMoreStarts && stopSignal == 0 && next < total &&
           static_cast<int>(running.size()) < parallel) {
      if (!start(next)) {
        if (!noMoreStarts) break;  // deferred until a child has ended
      }
      ++next;
    }
    if (stopping || stopSignal != 0) {
      for (const auto& entry : running) ::kill(entry.first, stopSignal != 0 ? stopSignal : SIGTERM);
    }
    if (running.empty()) {
      if (stopping || stopSignal != 0 || noMoreStarts || next >= total) break;
      continue;
    }
    // Wait for a child's end or a stopping signal; now and then look anyway, so that a lost
    // SIGCHLD (one set to be ignored by whoever started this process) cannot hang the run.
    const struct timespec pause = {0, 200 * 1000 * 1000};
    siginfo_t info;
    const int got = ::sigtimedwait(&waited, &info, &pause);
    if (got > 0 && got != SIGCHLD && stopSignal == 0) stopSignal = got;
    reap();
  }
  // Whatever is still running (a failed wait) is ended, not left behind.
  for (const auto& entry : running) ::kill(entry.first, SIGTERM);
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
    running.erase(pid);
  }
  for (int i = emitted; i < total; ++i) {
    Child& child = children[static_cast<std::size_t>(i)];
    if (child.out >= 0) ::close(child.out);
    if (child.err >= 0) ::close(child.err);
  }
  posix_spawnattr_destroy(&attributes);
  if (stopSignal != 0) {
    // Ended as the signal would have ended it at once.
    if (beforeOutput) beforeOutput();
    out.flush();
    err.flush();
    ::signal(stopSignal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, stopSignal);
    ::raise(stopSignal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  // Consume a SIGCHLD left pending, then give the mask back.
  const struct timespec now = {0, 0};
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  while (::sigtimedwait(&child, nullptr, &now) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (childIgnored) ::sigaction(SIGCHLD, &childAction, nullptr);
  return codes;
}

void KELX9X8EndWithParent(long parent) {
  if (parent <= 0) return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the request was made.
  if (static_cast<long>(::getppid()) != parent) ::raise(SIGTERM);
}
