#ifndef KELX9X8Parallel_H
#define KELX9X8Parallel_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Several x9x8check processes at once: the module context of the library is one per process, so
// models are checked in parallel by processes, not threads.
struct KELX9X8ChildJob {
  std::vector<std::string> args;  // after the program name
  bool standardInput = false;     // gets this process's standard input (else /dev/null)
  int models = 1;                 // how many models it checks, for the progress
};

// A run of neighbouring models, [begin, end), checked by one process.
struct KELX9X8ModelRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Splits the models, given by their sizes in bytes (0 for an unknown size, counted as an average
// one), into at most `jobs` runs of neighbouring models, in order, none empty, each as close as
// the models allow to an equal share of the bytes: a run is closed before the model that would
// take it further past its share than it falls short without it.
std::vector<KELX9X8ModelRun> KELX9X8SplitModels(const std::vector<std::uint64_t>& sizes, int jobs);

// Runs `executable` once per job, at most `parallel` at a time. Each child's standard output and
// standard error go to unnamed temporary files and are copied to `out` and `err` in the order
// of the jobs, each as soon as it and every job before it have ended. `progress` (may be empty)
// is told how many models (KELX9X8ChildJob::models) the jobs that have ended checked, of all. When `out` fails (a reader gone, a full disk) the children still
// running are ended and no more start. Returns each job's exit code (2 for one that could not be
// started or was ended by a signal, -1 for one not run).
std::vector<int> KELX9X8RunChildren(const std::string& executable, const std::vector<KELX9X8ChildJob>& jobs,
                                    int parallel, std::ostream& out, std::ostream& err,
                                    const std::function<void(int done, int total)>& progress);

#endif
