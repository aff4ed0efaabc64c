#ifndef KELX9X8Parallel_H
#define KELX9X8Parallel_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Several x9x8check processes at once: the module context of the library is one per process, so
// models are checked in parallel by processes, not threads.
struct KELX9X8ChildJob {
  std::vector<std::string> args;  // after the program name
  bool standardInput = false;     // gets this process's standard input (else /dev/null)
};

// Runs `executable` once per job, at most `jobs` at a time. Each child's standard output and
// standard error go to unnamed temporary files and are copied to `out` and `err` in the order
// of the jobs, each as soon as it and every job before it have ended. `progress` (may be empty)
// is told how many have ended. When `out` fails (a reader gone, a full disk) the children still
// running are ended and no more start. Returns each job's exit code (2 for one that could not be
// started or was ended by a signal, -1 for one not run).
std::vector<int> KELX9X8RunChildren(const std::string& executable, const std::vector<KELX9X8ChildJob>& jobs,
                                    int parallel, std::ostream& out, std::ostream& err,
                                    const std::function<void(int done, int total)>& progress);

#endif
