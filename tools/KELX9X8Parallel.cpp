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

// A file in memory holding a child's arguments, each ended by a NUL byte (a temporary file where
// the system makes none): -1, with errno set, when it cannot be made or written.
int ArgumentsFile(const std::vector<std::string>& args) {
  int fd = ::memfd_create("x9x8check-job-arguments", MFD_CLOEXEC);
  if (fd < 0) fd = TemporaryFile();
  if (fd < 0) return -1;
  std::string text;
  for (const std::string& arg : args) text.append(arg).push_back('\0');
  if (!KELX9X8WriteWhole(fd, text)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool done = false;
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool reportLost = false;  // it could not write its report (and said so)
  int progress = -1;        // the pipe on which it tells each model done (a byte each), or -1
  int modelsDone = 0;       // the models it has told done so far
};

void CloseFiles(Child& child) {
  for (int* fd : {&child.out, &child.err, &child.progress}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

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
    // A pipe on which the child tells each model done, for the progress; none where the system
    // gives none (its models are then counted as it ends).
    int tells[2] = {-1, -1};
    if (child.err >= 0 && ::pipe2(tells, O_CLOEXEC | O_NONBLOCK) != 0) tells[0] = tells[1] = -1;
    child.progress = tells[0];
    // The arguments are handed in a file, not on the command line: a share of a list of models
    // that fitted on this process's command line, with the options of that line, can be longer
    // than the system lets a command line be (ARG_MAX).
    int arguments = -1;
    if (child.err >= 0) {
      std::vector<std::string> handed;
      if (tells[1] >= 0) handed.push_back("--x9x8check-progress-fd=" + std::to_string(tells[1]));
      handed.insert(handed.end(), job.args.begin(), job.args.end());
      arguments = ArgumentsFile(handed);
    }
    int failed = 0;
    if (child.out < 0 || child.err < 0 || arguments < 0) {
      failed = errno;
      what = "cannot make a temporary file in " + KELX9X8TemporaryFolderName();
    } else {
      std::vector<std::string> argvText{executable, kKELX9X8ArgumentsOption + std::to_string(arguments)};
      std::vector<char*> argv;
      for (std::string& text : argvText) argv.push_back(text.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      if (!job.standardInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, child.out, 1);
      posix_spawn_file_actions_adddup2(&actions, child.err, 2);
      // Onto themselves: kept open in the child, not closed on exec.
      posix_spawn_file_actions_adddup2(&actions, arguments, arguments);
      if (tells[1] >= 0) posix_spawn_file_actions_adddup2(&actions, tells[1], tells[1]);
      pid_t pid = -1;
      failed = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (failed == 0) {
        ::close(arguments);
        if (tells[1] >= 0) ::close(tells[1]);
        child.pid = pid;
        running[pid] = index;
        return true;
      }
      what = "cannot start " + executable;
    }
    if (arguments >= 0) ::close(arguments);
    if (tells[1] >= 0) ::close(tells[1]);
    CloseFiles(child);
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
    }
  };

  // The models done: every model of the children that have ended, and those the children still
  // running have told done.
  const auto modelsDone = [&] {
    int done = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Child& child = children[i];
      if (!child.done && child.progress >= 0) {
        char told[256];
        ssize_t got = 0;
        while ((got = ::read(child.progress, told, sizeof told)) > 0) child.modelsDone += static_cast<int>(got);
      }
      if (child.pid > 0) done += child.done ? jobs[i].models : std::min(child.modelsDone, jobs[i].models);
    }
    return done;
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
      CloseFiles(child);
      ++emitted;
    }
    // Told every time round (at least five times a second), so that the line is drawn once the
    // work has taken a second, whether or not a model is done by then.
    if (progress && !stopping && stopSignal == 0) progress(modelsDone(), totalModels);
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
  for (int i = emitted; i < total; ++i) CloseFiles(children[static_cast<std::size_t>(i)]);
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

bool KELX9X8HandedArguments(const std::vector<std::string>& given, std::vector<std::string>& args) {
  const std::size_t prefix = sizeof kKELX9X8ArgumentsOption - 1;
  if (given.size() != 1 || given[0].compare(0, prefix, kKELX9X8ArgumentsOption) != 0) {
    args = given;
    return true;
  }
  const int fd = std::atoi(given[0].c_str() + prefix);
  std::string text;
  const bool read = KELX9X8ReadWholeDescriptor(fd, text);
  const int error = errno;
  ::close(fd);
  if (!read) {
    errno = error;
    return false;
  }
  args.clear();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

bool KELX9X8WriteWhole(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    at += static_cast<std::size_t>(put);
  }
  return true;
}

bool KELX9X8ReadWholeDescriptor(int fd, std::string& text) {
  text.clear();
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

void KELX9X8EndWithParent(long parent) {
  if (parent <= 0) return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have gone before the request was made.
  if (static_cast<long>(::getppid()) != parent) ::raise(SIGTERM);
}
