// Splitting the models of a -j run between processes: runs of neighbouring models, in order,
// balanced by size; and what the processes of -j are given, and how a run of them fails or stops.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "KELX9X8Parallel.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::RunResult;
using kel_tool_test::RunShell;
using kel_tool_test::ScratchDir;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A shell function: the children of process $1 whose standard input is the file $2.
const std::string kReaderOf =
    "readerOf() { local c; for c in $(pgrep -P \"$1\"); do [ \"$(readlink /proc/$c/fd/0)\" = \"$2\" ] && echo $c; "
    "done; }; ";

// The runs as the sizes of the models in each, e.g. "1 1 | 2": easy to read in a failure.
std::string Shown(const std::vector<std::uint64_t>& sizes, const std::vector<KELX9X8ModelRun>& runs) {
  std::string text;
  std::size_t expected = 0;
  for (const KELX9X8ModelRun& run : runs) {
    if (!text.empty()) text += " | ";
    if (run.begin != expected || run.end <= run.begin) text += "(gap or empty run) ";
    for (std::size_t i = run.begin; i < run.end && i < sizes.size(); ++i) {
      text += (i > run.begin ? " " : "") + std::to_string(sizes[i]);
    }
    expected = run.end;
  }
  if (expected != sizes.size()) text += " (models left out)";
  return text;
}

TEST(SplitModels, RunsOfNeighboursBalancedBySize) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    int jobs;
    const char* runs;
  };
  const Case cases[] = {
      {{}, 4, ""},
      {{5}, 4, "5"},
      {{5, 5, 5}, 1, "5 5 5"},
      {{5, 5, 5}, 8, "5 | 5 | 5"},                   // never more runs than models
      {{1, 1, 1, 1, 1, 1, 1, 1}, 2, "1 1 1 1 | 1 1 1 1"},
      {{1, 1, 1, 1, 1, 1, 1, 1}, 4, "1 1 | 1 1 | 1 1 | 1 1"},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4, "1 1 | 1 1 | 1 1 1 | 1 1 1"},
      {{100, 1, 1, 1, 1}, 2, "100 | 1 1 1 1"},       // a big model has a process of its own
      {{1, 1, 1, 1, 100}, 2, "1 1 1 1 | 100"},
      {{1, 1, 100, 1, 1}, 3, "1 1 | 100 | 1 1"},
      {{100, 100, 1}, 3, "100 | 100 | 1"},           // each run still to come keeps a model
      {{0, 0, 0, 0}, 2, "0 0 | 0 0"},                // sizes unknown (standard input, pipes)
      {{4, 0, 4, 4}, 2, "4 0 | 4 4"},                // an unknown size counts as an average one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs));
    EXPECT_EQ(Shown(c.sizes, KELX9X8SplitModels(c.sizes, c.jobs)), c.runs);
  }
}

// Runs that share a file are joined with every run between them, and only those.
TEST(SplitModels, AFileNamedTwiceIsInOneRun) {
  struct Case {
    std::vector<std::size_t> sameAs;
    std::vector<KELX9X8ModelRun> runs;
    const char* joined;
  };
  const std::vector<KELX9X8ModelRun> fourRuns = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
  const Case cases[] = {
      {{0, 1, 2, 3}, fourRuns, "0 | 1 | 2 | 3"},          // four files
      {{0, 1, 2, 0}, fourRuns, "0 1 2 3"},                // the first named again last
      {{0, 1, 1, 3}, fourRuns, "0 | 1 2 | 3"},            // neighbours
      {{0, 1, 0, 1}, fourRuns, "0 1 2 3"},                // two files, crossed
      {{0, 1, 2, 2}, {{0, 2}, {2, 3}, {3, 4}}, "0 1 | 2 3"},
      {{0, 0, 2, 3}, {{0, 2}, {2, 4}}, "0 1 | 2 3"},      // already in one run
  };
  for (const Case& c : cases) {
    std::string text;
    for (const KELX9X8ModelRun& run : KELX9X8JoinRunsOfOneFile(c.runs, c.sameAs)) {
      if (!text.empty()) text += " | ";
      for (std::size_t i = run.begin; i < run.end; ++i) text += (i > run.begin ? " " : "") + std::to_string(i);
    }
    EXPECT_EQ(text, c.joined);
  }
}

// A configuration that can be read once only (a pipe) is what every process of -j runs by: the
// same report as without -j, one rule, not the default four.
TEST(ParallelRun, ChildrenRunByTheConfigurationTheParentRead) {
  ScratchDir dir;
  const std::string model = Quote(X9X8_EXAMPLE_MODEL);
  kel_tool_test::WriteFile(dir.Path("one.toml"), "rules = [\"used-internal\"]\n");
  const std::string file = Quote(dir.Path("one.toml"));
  const std::string oneRule = "3 findings: 0 errors, 0 warnings, 3 notes (1 rule, 15 elements)\n";
  const char* ways[] = {"--config <(cat FILE)", "--config /dev/stdin < FILE", "--config FILE"};
  for (const char* way : ways) {
    std::string config = way;
    config.replace(config.find("FILE"), 4, file);
    for (const char* jobs : {"1", "2", "3"}) {
      SCOPED_TRACE(config + " -j " + jobs);
      const RunResult result = RunShell("\"$X9X8CHECK\" -q -j " + std::string(jobs) + " " + model + " " + model +
                                        " " + model + " " + config);
      EXPECT_EQ(result.code, 1) << result.err;
      EXPECT_EQ(result.err, "");
      std::string counts;
      for (std::size_t at = result.out.find(" findings: "); at != std::string::npos;
           at = result.out.find(" findings: ", at + 1)) {
        counts += result.out.substr(result.out.rfind('\n', at) + 1, result.out.find('\n', at) - result.out.rfind('\n', at));
      }
      EXPECT_EQ(counts, oneRule + oneRule + oneRule) << result.out;
    }
  }
  // A fault of the configuration is told once, by the parent, before any process starts.
  const RunResult bad = RunShell("\"$X9X8CHECK\" -q -j 2 " + model + " " + model +
                                 " --config <(printf 'rules = [\"nope\"]\\n')");
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("no rule \"nope\""), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("no rule"), bad.err.rfind("no rule")) << bad.err;
}

// --delete of one model file named twice (by its name, and by a link to it, with another model
// between): the second check reads what the first wrote back, as it does without -j, whatever
// processes the models are split between. The report, the exit code and the file are the serial
// run's.
TEST(ParallelRun, DeletingAModelNamedTwiceGivesTheSerialRun) {
  ScratchDir dir;
  const std::string model = dir.Path("model.json");
  ASSERT_EQ(RunShell("\"$X9X8CHECK\" generate --elements 5000 --seed 7 -o " + Quote(model)).code, 0);
  struct Run {
    RunResult result;
    std::string file;
  };
  const auto run = [&](const std::string& jobs) {
    const std::string folder = dir.Path("j" + jobs);
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const RunResult made = RunShell("cd " + Quote(folder) + " && cp " + Quote(model) + " m.json && cp " +
                                    Quote(X9X8_EXAMPLE_MODEL) + " other.json && ln -s m.json link.json");
    EXPECT_EQ(made.code, 0) << made.err;
    Run done;
    done.result = RunShell("cd " + Quote(folder) + " && \"$X9X8CHECK\" -j " + jobs +
                           " --format jsonl --delete m.json other.json link.json");
    done.file = kel_tool_test::ReadFile(folder + "/m.json");
    return done;
  };
  const Run serial = run("1");
  ASSERT_EQ(serial.result.code, 1) << serial.result.err;
  // The link's check finds what the deletion left: fewer findings than the first.
  ASSERT_NE(serial.result.out.find("\"written\":false"), std::string::npos);
  for (const char* jobs : {"2", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const Run parallel = run(jobs);
    EXPECT_EQ(parallel.result.code, serial.result.code);
    EXPECT_EQ(parallel.result.err, serial.result.err);
    EXPECT_TRUE(parallel.result.out == serial.result.out)
        << "the reports differ: " << parallel.result.out.size() << " bytes, not " << serial.result.out.size();
    EXPECT_TRUE(parallel.file == serial.file) << "the model files differ";
  }
}

// A model of no findings, padded with white space to `bytes`: a model that weighs much in the split
// of the models between processes, and is checked at once.
void WriteCleanModel(const std::string& path, std::size_t bytes) {
  std::string text = "{\"name\":\"Clean\",\"elements\":[]}";
  text.resize(std::max(bytes, text.size() + 1), ' ');
  text.back() = '\n';
  kel_tool_test::WriteFile(path, text);
}

// Every way a run of -j fails is told on standard error, with the system's reason or the signal,
// and what it leaves out; short of descriptors it runs fewer processes at once instead.
TEST(ParallelRun, FailuresAreToldAndNoCutOffReportPassesForOne) {
  ScratchDir dir;
  const std::string model = Quote(X9X8_EXAMPLE_MODEL);
  WriteCleanModel(dir.Path("clean.json"), 100);
  ASSERT_EQ(::mkdir(dir.Path("forty").c_str(), 0755), 0);
  for (int i = 10; i < 50; ++i) WriteCleanModel(dir.Path("forty/c" + std::to_string(i) + ".json"), 100);

  // No folder for the temporary files.
  const RunResult noTmp = RunShell("TMPDIR=" + Quote(dir.Path("none")) + " \"$X9X8CHECK\" -q -j 2 " + model + " " +
                                   Quote(dir.Path("clean.json")) + " " + model);
  EXPECT_EQ(noTmp.code, 2);
  EXPECT_NE(noTmp.err.find("x9x8check: -j: cannot make a temporary file in " + dir.Path("none") +
                           " (TMPDIR): No such file or directory;"),
            std::string::npos)
      << noTmp.err;
  EXPECT_NE(noTmp.err.find("not checked"), std::string::npos) << noTmp.err;

  // Fewer descriptors than 40 processes at once need: all 40 checked, a few at a time.
  const RunResult fewText = RunShell("ulimit -n 48; \"$X9X8CHECK\" -j 40 " + Quote(dir.Path("forty")));
  EXPECT_EQ(fewText.code, 0) << fewText.err;
  std::size_t reports = 0;
  for (std::size_t at = fewText.out.find(": model Clean\n"); at != std::string::npos;
       at = fewText.out.find(": model Clean\n", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 40u) << fewText.err;

  // A child killed after it wrote one model's report, while it waits for the next (standard
  // input, held open and empty): its report is left out, and said to be; the other child's stays.
  // The padded clean model is split off into a process of its own.
  WriteCleanModel(dir.Path("heavy.json"), 1 << 20);
  const RunResult killed = RunShell(
      kReaderOf + "mkfifo " + Quote(dir.Path("in")) + "; \"$X9X8CHECK\" -j 2 " + model + " - " + Quote(dir.Path("heavy.json")) +
      " < " + Quote(dir.Path("in")) + " > " + Quote(dir.Path("out")) + " 2> " + Quote(dir.Path("err")) +
      " & parent=$!; exec 3> " + Quote(dir.Path("in")) +
      "; for i in $(seq 300); do child=$(readerOf $parent " + Quote(dir.Path("in")) + "); [ -n \"$child\" ] && break; "
      "sleep 0.1; done; sleep 1; kill -9 $child; wait $parent; echo \"exit $?\"; exec 3>&-");
  EXPECT_EQ(killed.out, "exit 2\n") << killed.err;
  const std::string out = kel_tool_test::ReadFile(dir.Path("out"));
  const std::string err = kel_tool_test::ReadFile(dir.Path("err"));
  EXPECT_EQ(out.find("model Bracket"), std::string::npos) << out;
  EXPECT_NE(out.find("heavy.json: model Clean"), std::string::npos) << out;
  EXPECT_NE(err.find("x9x8check: -j: the process checking " + std::string(X9X8_EXAMPLE_MODEL) +
                     " to - (2 models) was ended by signal 9 (Killed); its report is left out\n"),
            std::string::npos)
      << err;
}

// A list of models that fits on one command line (under the system's limit, ARG_MAX, for a stack
// of 8 MiB) is checked with -j as without: the processes of -j are handed their share of it,
// and the options, whatever the length.
TEST(ParallelRun, AsManyModelsAsOneCommandLineHolds) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.Path("m").c_str(), 0755), 0);
  // Names of 250 bytes, as many as make 80% of the limit (2 MiB for a stack of 8 MiB).
  const std::string padding(240, 'x');
  const int count = (2 << 20) * 8 / 10 / 252;
  const std::string clean = "{\"name\":\"Clean\",\"elements\":[]}\n";
  for (int i = 0; i < count; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    kel_tool_test::WriteFile(dir.Path("m/" + padding + number + ".json"), clean);
  }
  for (const char* jobs : {"1", "2", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const RunResult result = RunShell("ulimit -s 8192 && cd " + Quote(dir.Path("m")) + " && \"$X9X8CHECK\" -j " + jobs +
                                      " --format jsonl --rules unnamed-feature *.json | grep -c '\"record\":\"header\"'; "
                                      "echo \"exit ${PIPESTATUS[0]}\"");
    EXPECT_EQ(result.out, std::to_string(count) + "\nexit 0\n");
    EXPECT_EQ(result.err, "");
  }
}

// Short of processes (ulimit -u) so that no thread can be started for a model's check: said on
// lines of x9x8check's own with the system's reason, exit 2, nothing passed for a report (the
// report file is left as it was; with -j the process that could not check leaves its report
// out). Run as a user id of its own, whose only processes are these, so that the limit bites
// exactly there: without -j at the check's thread, with -j 2 at each child's (one child at a time).
TEST(ParallelRun, NoThreadForTheCheckIsToldAndNoReportPassesForOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "a user id of its own needs root";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.Root().c_str(), 0777), 0);
  const std::string user = std::to_string(60000 + ::getpid() % 5000);
  const std::string asUser = "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
  if (RunShell(asUser + "test -x \"$X9X8CHECK\"").code != 0) GTEST_SKIP() << "setpriv, or the binary, unusable";
  ASSERT_EQ(RunShell("cp " + Quote(X9X8_EXAMPLE_MODEL) + " " + Quote(dir.Path("a.json")) + " && cp " +
                     Quote(X9X8_EXAMPLE_MODEL) + " " + Quote(dir.Path("b.json")) + " && echo old > " +
                     Quote(dir.Path("report.txt")) + " && chmod 666 " + Quote(dir.Path("report.txt")))
                .code,
            0);
  struct Case {
    const char* processes;
    const char* args;
    std::vector<std::string> lines;  // on standard error
  };
  const std::string noThread = "cannot be checked: cannot start the check thread: Resource temporarily unavailable";
  const Case cases[] = {
      {"1", "-o report.txt a.json", {"a.json: " + noThread + "; the run is stopped"}},
      {"1", "a.json", {"a.json: " + noThread + "; the run is stopped"}},
      {"1", "infos -o report.txt a.json",
       {"a.json: cannot be asked: cannot start the check thread: Resource temporarily unavailable; nothing written"}},
      {"2", "-j 2 -o report.txt a.json b.json",
       {"a.json: " + noThread + "; the report of the process checking a.json is left out",
        "b.json: " + noThread + "; the report of the process checking b.json is left out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ulimit -u ") + c.processes + "; x9x8check " + c.args);
    // A leak check at the end of a sanitizers' build needs a thread too.
    const RunResult result = RunShell("cd " + Quote(dir.Root()) +
                                      " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + asUser +
                                      "bash -c " + Quote(std::string("ulimit -u ") + c.processes +
                                                         " && exec \"$X9X8CHECK\" " + c.args));
    EXPECT_EQ(result.code, 2);
    std::string expected;
    for (const std::string& line : c.lines) expected += "x9x8check: " + line + "\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(kel_tool_test::ReadFile(dir.Path("report.txt")), "old\n");
  }
}

// A TMPDIR that cannot hold a child's report (a full file system; a file size limit) loses
// neither the child's message nor passes its cut-off report for a whole one: the report is left
// out and said to be, the other child's report stays, exit 2.
TEST(ParallelRun, AReportThatTmpdirCannotHoldIsLeftOutAndTold) {
  ScratchDir dir;
  const std::string big = dir.Path("big.json");
  ASSERT_EQ(RunShell("\"$X9X8CHECK\" generate --elements 2000 -o " + Quote(big)).code, 0);
  WriteCleanModel(dir.Path("clean.json"), 1 << 20);  // a process of its own
  const std::string tmp = dir.Path("tmp");
  ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
  const std::string check = "TMPDIR=" + Quote(tmp) + " exec \"$X9X8CHECK\" -j 2 " + Quote(big) + " " +
                            Quote(dir.Path("clean.json"));
  // A tmpfs of 16 KiB, mounted in a mount namespace of its own where the system lets one be made.
  const bool mountable = RunShell("unshare -rm true").code == 0;
  struct Case {
    const char* what;
    std::string commandLine;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"a file size limit", "trap '' XFSZ; ulimit -f 16; " + check, "File too large"},
  };
  if (mountable) {
    cases.push_back({"a full file system",
                     "exec unshare -rm bash -c " + Quote("mount -t tmpfs -o size=16k x9x8check " + Quote(tmp) +
                                                         " || exit 99; " + check),
                     "No space left on device"});
  } else {
    std::cout << "no mount namespace can be made here: the case of a full file system is left out\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = RunShell(c.commandLine);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, "x9x8check: -j: the process checking " + big +
                              " could not keep its report in a temporary file in " + tmp + " (TMPDIR): " +
                              c.reason + "; its report is left out\n");
    // Only the other child's report: none of the cut-off one.
    EXPECT_TRUE(result.out == dir.Path("clean.json") + ": model Clean\n\nno findings (4 rules, 0 elements)\n")
        << result.out.size() << " bytes: " << result.out.substr(0, 300);
  }
}

// A -j run stopped by a signal stops its children too: forwarded to them and waited for
// (SIGTERM, SIGHUP), or sent to them by the system when the parent dies at once (SIGKILL).
TEST(ParallelRun, ChildrenEndWithTheParent) {
  ScratchDir dir;
  const std::string model = Quote(X9X8_EXAMPLE_MODEL);
  struct Case {
    const char* signal;
    const char* exit;
  };
  const Case cases[] = {{"TERM", "exit 143"}, {"HUP", "exit 129"}, {"KILL", "exit 137"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const std::string fifo = Quote(dir.Path(std::string("in-") + c.signal));
    // A child waits for standard input, which is held open and empty; once the parent has been
    // stopped, how many of its children are left, right away and a few seconds later.
    const RunResult result = RunShell(
        kReaderOf + "alive() { local s; s=$(ps -o stat= -p \"$1\" 2>/dev/null); [ -n \"$s\" ] && [ \"${s#Z}\" = \"$s\" ]; }; "
        "count() { local n=0 k; for k in $kids; do alive $k && n=$((n+1)); done; echo $n; }; "
        "mkfifo " + fifo + "; \"$X9X8CHECK\" -q -j 2 " + model + " - < " + fifo +
        " > /dev/null & parent=$!; exec 3> " + fifo +
        "; for i in $(seq 300); do [ -n \"$(readerOf $parent " + fifo + ")\" ] && break; sleep 0.1; "
        "done; sleep 0.3; kids=$(pgrep -P $parent -d ' '); kill -" + c.signal + " $parent; wait $parent; "
        "echo \"exit $?\"; echo \"left $(count)\"; "
        "for i in $(seq 50); do [ $(count) = 0 ] && break; sleep 0.1; done; echo \"later $(count)\"; "
        "echo \"children $(echo $kids | wc -w)\"; for k in $kids; do kill -9 $k 2>/dev/null; done; exec 3>&-");
    EXPECT_NE(result.out.find("children 1\n"), std::string::npos) << result.out;  // the one that waits
    EXPECT_NE(result.out.find(c.exit), std::string::npos) << result.out << result.err;
    if (std::string(c.signal) != "KILL") {
      EXPECT_NE(result.out.find("left 0\n"), std::string::npos) << result.out;  // waited for by the parent
    }
    EXPECT_NE(result.out.find("later 0\n"), std::string::npos) << result.out;
  }
}

}  // namespace
