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
  std::string name;               // the models it checks, for messages ("a.json", "a.json to c.json")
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

// The runs joined where a model is the same file as one in an earlier run (`sameAs[i]`: the index
// of the first model that is the same file as model i, i itself for a file named once), together
// with every run between: so that --delete checks a file named twice in one process, in order,
// each check reading what the one before wrote back.
std::vector<KELX9X8ModelRun> KELX9X8JoinRunsOfOneFile(const std::vector<KELX9X8ModelRun>& runs,
                                                      const std::vector<std::size_t>& sameAs);

// Runs `executable` once per job, at most `parallel` at a time (fewer while the process is short
// of descriptors). Each child's standard output and standard error go to unnamed temporary files
// (in TMPDIR) and are copied to `out` and `err` in the order of the jobs, each as soon as it and
// every job before it have ended; `beforeOutput` (may be empty) is called before anything is
// written to `out` or `err`, and `progress` (may be empty) after, told how many models
// (KELX9X8ChildJob::models) are done, of all: every model of the jobs that have ended and those
// that the jobs still running have told done.
//
// Every fault is told on `err` ("x9x8check: ..."): a job that cannot be started (the system's
// reason; no more jobs start, those running finish and are copied), a child ended by a signal or
// one that could not write its report (kKELX9X8ChildReportLost): its messages are copied, its
// report, cut off, is left out. A child's messages are kept in memory (memfd), not in TMPDIR, so
// that a full TMPDIR cannot lose them. When `out` fails (a reader gone,
// a full disk) the children still running are ended and no more start.
//
// SIGINT, SIGTERM and SIGHUP (unless ignored) are forwarded to the children running; once they
// have ended, this process ends by the same signal. A child ends by SIGTERM if this process dies
// first (the child sees to that, given `--x9x8check-parent=PID` among its arguments).
//
// Returns each job's exit code (2 for one that could not be started, was ended by a signal or
// lost its report, -1 for one not run).
std::vector<int> KELX9X8RunChildren(const std::string& executable, const std::vector<KELX9X8ChildJob>& jobs,
                                    int parallel, std::ostream& out, std::ostream& err,
                                    const std::function<void(int done, int total)>& progress,
                                    const std::function<void()>& beforeOutput = {});

// The exit code of a child whose report could not be written into its temporary file (a full
// TMPDIR): it has said so on its standard error, and KELX9X8RunChildren leaves its report, cut
// off, out and gives the job exit code 2.
constexpr int kKELX9X8ChildReportLost = 3;

// The one argument of a child started by KELX9X8RunChildren, followed by the number of an
// inherited descriptor of a file that holds its arguments, each ended by a NUL byte.
constexpr char kKELX9X8ArgumentsOption[] = "--x9x8check-arguments-fd=";

// In a child started by KELX9X8RunChildren (its one argument kKELX9X8ArgumentsOption...): its
// arguments, read from that file, which is closed. Other arguments are given back as they are.
// False, with errno set, when the file cannot be read.
bool KELX9X8HandedArguments(const std::vector<std::string>& given, std::vector<std::string>& args);

// What hands a file's bytes to a child (its arguments, the configuration): all of `text` written
// to `fd` from its offset, and all the bytes of `fd` read from its start (pread: the offset it
// shares with other processes is left alone). False with errno set when a write or read fails.
bool KELX9X8WriteWhole(int fd, const std::string& text);
bool KELX9X8ReadWholeDescriptor(int fd, std::string& text);

// The folder of the temporary files of -j, for messages: "DIR (TMPDIR)", or "/tmp".
std::string KELX9X8TemporaryFolderName();

// The name in messages of the job checking models[begin, end): "a.json", or "a.json to c.json
// (3 models)".
std::string KELX9X8JobName(const std::vector<std::string>& models, std::size_t begin, std::size_t end);

// In a child started by KELX9X8RunChildren: asks to be ended by SIGTERM when the parent (process
// `parent`) ends, and ends at once if it has already gone.
void KELX9X8EndWithParent(long parent);

#endif
