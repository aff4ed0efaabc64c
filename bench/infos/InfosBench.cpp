// A full check run of the checker infos: the registry prepared, GetX9X8CheckerEntries asked for
// every element of a generated model, the registry cleared. Beside it, in the same iteration, the
// same search written directly on arrays of the same model (no components, no registry table),
// so that their ratio shows what the components and the registry cost per element.
//
// Models: a forest of trees of a thousand elements about a dozen levels deep (the same shape at
// every model size), a tenth of the elements visible, one to three pointing links per element
// to any element of the model, adapter checker infos on every element.
//
// Counters:
//   lib_ns/elem, bare_ns/elem, ratio   time per asked element, library and bare, and their ratio
//   lean_ns/elem, ratio_lean           the same for the lean bare (answers as spans of one arena)
//   lean_B/elem                        the lean bare's memo (records and arena), per element
//   fixed_ns/elem, fixed_ratio_lean    the lean bare making, at each of its steps, the calls the
//                                      library must make at that step (RequiredCalls), and
//                                      its ratio to the lean bare: the least ratio_lean can be
//   allocs/elem                        operator new calls of one library run (the model's
//                                      services included), per element
//   registry_B/elem                    heap held by the registry at the end of the run (records,
//                                      table, stored lists), per searched element
//   table_B/elem                       the table's buckets alone, per searched element
//   max_nesting                        deepest nesting of requests in the run
//   extra_visible                      (BM_ExtraVisible) visible handles added to the context's
//                                      list that stand for no element of the model

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "KELHashTable.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerContext.h"
#include "KELIX9X8CheckerInfosAdapter.h"
#include "KELModel.h"
#include "KELPathElement.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "infos/internal/KELX9X8SearchedElements.h"

// Every allocation of the program (the libraries' included) goes through these, so that a run
// can count its own.
namespace {
std::size_t g_allocations = 0;
// Out of line, so that the compiler pairs no inlined new with a free.
__attribute__((noinline)) void* CountedAllocation(std::size_t size) noexcept {
  ++g_allocations;
  return std::malloc(size != 0 ? size : 1);
}
__attribute__((noinline)) void Deallocation(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void operator delete(void* p) noexcept { Deallocation(p); }
void operator delete[](void* p) noexcept { Deallocation(p); }
void operator delete(void* p, std::size_t) noexcept { Deallocation(p); }
void operator delete[](void* p, std::size_t) noexcept { Deallocation(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Deallocation(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Deallocation(p); }

namespace {

using Driver = KELX9X8CheckerDriverAccess;
using Clock = std::chrono::steady_clock;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The model on arrays, for the bare search.
struct BareModel {
  std::vector<int> parent;  // -1 at the top
  std::vector<std::uint8_t> visible;
  std::vector<int> pointingStart;  // pointing elements of x: pointing[pointingStart[x], [x+1])
  std::vector<int> pointing;
};

// Requests of the bare search: memo by element (0 none, 1 running, 2 stored), exactly the rules
// the library follows, on indices and vectors.
class BareSearch {
 public:
  explicit BareSearch(const BareModel& m)
      : m_(m), state_(m.parent.size(), 0), code_(m.parent.size(), 0), stored_(m.parent.size()),
        mark_(m.parent.size(), 0) {}

  std::int32_t Request(int x, std::vector<int>& out) {
    out.clear();
    if (state_[U(x)] == 1) return kFail;
    if (state_[U(x)] == 2) {
      out = stored_[U(x)];
      return code_[U(x)];
    }
    if (++depth_ > maxDepth_) maxDepth_ = depth_;
    state_[U(x)] = 1;
    const std::int32_t code = Search(x, out);
    state_[U(x)] = 2;
    stored_[U(x)] = out;
    code_[U(x)] = code;
    --depth_;
    return code;
  }
  int MaxDepth() const { return maxDepth_; }

 private:
  static constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);

  std::int32_t Search(int x, std::vector<int>& out) {
    if (m_.visible[U(x)]) {
      out.push_back(x);
      return 0;
    }
    int v = x;
    while (v >= 0 && !m_.visible[U(v)]) v = m_.parent[U(v)];
    if (v >= 0) {
      const std::int32_t code = Request(v, out);
      if (code < 0 || out.empty()) out.push_back(v);
    } else {
      std::vector<int> answer;
      for (int p = m_.pointingStart[U(x)]; p < m_.pointingStart[U(x) + 1]; ++p) {
        if (Request(m_.pointing[U(p)], answer) >= 0) out.insert(out.end(), answer.begin(), answer.end());
      }
    }
    ++stamp_;
    std::size_t kept = 0;
    for (int e : out) {
      if (mark_[U(e)] != stamp_) {
        mark_[U(e)] = stamp_;
        out[kept++] = e;
      }
    }
    out.resize(kept);
    return out.empty() ? kFail : 0;
  }

  const BareModel& m_;
  std::vector<std::uint8_t> state_;
  std::vector<std::int32_t> code_;
  std::vector<std::vector<int>> stored_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t stamp_ = 0;
  int depth_ = 0;
  int maxDepth_ = 0;
};

// What the lean bare search does on the components besides its arrays: nothing.
struct NoCalls {
  void Request(int, int) {}
  void VisibilityTest(int) {}
  void ParentStep(int) {}
  void InfosCast(int) {}
  void Pointings(int) {}
};

// The same requests, lean: every stored answer is a span of one arena of element indices, and
// answers are built on one work stack (a request's answer above the answers being built by the
// requests that wait for it), so that a run allocates nothing per element once its two arrays
// have grown. The reference the library's figures are measured against.
//
// `Calls` is told of each step at which the library must make a call of its contract
// (see RequiredCalls); the lean bare itself makes none.
template <class Calls = NoCalls>
class LeanBareSearch {
 public:
  explicit LeanBareSearch(const BareModel& m, Calls calls = Calls())
      : m_(m), calls_(calls), record_(m.parent.size()), mark_(m.parent.size(), 0) {
    arena_.reserve(m.parent.size() * 2);
    work_.reserve(1024);
  }

  // The answer of element x: its code, and its elements as a span of the arena (valid until the
  // next request).
  std::int32_t Request(int x, const int** begin, std::size_t* length) {
    Record& r = record_[U(x)];
    *begin = nullptr;
    *length = 0;
    calls_.Request(x, r.state);
    if (r.state == 1) return kFail;
    if (r.state == 2) {
      *begin = arena_.data() + r.begin;
      *length = r.length;
      return r.code;
    }
    r.state = 1;
    const std::size_t mark = work_.size();
    const std::int32_t code = Search(x, mark);
    Record& done = record_[U(x)];
    done.state = 2;
    done.code = code;
    done.begin = static_cast<std::uint32_t>(arena_.size());
    done.length = static_cast<std::uint32_t>(work_.size() - mark);
    arena_.insert(arena_.end(), work_.begin() + static_cast<std::ptrdiff_t>(mark), work_.end());
    work_.resize(mark);
    *begin = arena_.data() + done.begin;
    *length = done.length;
    return code;
  }
  // Bytes held for the stored answers: the records and the arena.
  std::size_t Bytes() const { return record_.size() * sizeof(Record) + arena_.capacity() * sizeof(int); }

 private:
  static constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
  struct Record {
    std::uint32_t begin = 0;
    std::uint32_t length = 0;
    std::int32_t code = 0;
    std::uint8_t state = 0;
  };

  // Appends a stored span to the answer being built (the arena does not move meanwhile).
  void AppendSpan(const int* begin, std::size_t length) { work_.insert(work_.end(), begin, begin + length); }

  std::int32_t Search(int x, std::size_t mark) {
    calls_.VisibilityTest(x);
    if (m_.visible[U(x)]) {
      work_.push_back(x);
      return 0;
    }
    int v = x;
    for (;;) {
      calls_.VisibilityTest(v);
      if (m_.visible[U(v)]) break;
      calls_.ParentStep(v);
      v = m_.parent[U(v)];
      if (v < 0) break;
    }
    const int* begin = nullptr;
    std::size_t length = 0;
    if (v >= 0) {
      calls_.InfosCast(v);
      const std::int32_t code = Request(v, &begin, &length);
      AppendSpan(begin, length);
      if (code < 0 || length == 0) work_.push_back(v);
    } else {
      calls_.Pointings(x);
      for (int p = m_.pointingStart[U(x)]; p < m_.pointingStart[U(x) + 1]; ++p) {
        calls_.InfosCast(m_.pointing[U(p)]);
        if (Request(m_.pointing[U(p)], &begin, &length) >= 0) AppendSpan(begin, length);
      }
    }
    ++stamp_;
    std::size_t kept = mark;
    for (std::size_t i = mark; i < work_.size(); ++i) {
      const int e = work_[i];
      if (mark_[U(e)] != stamp_) {
        mark_[U(e)] = stamp_;
        work_[kept++] = e;
      }
    }
    work_.resize(kept);
    return kept == mark ? kFail : 0;
  }

  const BareModel& m_;
  Calls calls_;
  std::vector<Record> record_;
  std::vector<int> arena_;
  std::vector<int> work_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t stamp_ = 0;
};

// One generated model, as components and on arrays.
struct Fixture {
  int size = 0;
  std::unique_ptr<KELModel> model;
  BareModel bare;
  std::vector<KELIX9X8CheckerInfos*> infos;  // borrowed; each element owns its infos
  std::vector<KELBaseUnknown*> elements;     // borrowed; the model holds them
  std::unordered_map<const KELBaseUnknown*, int> indexOf;
  bool verified = false;
  std::string error;
};

constexpr int kTreeSize = 1000;

std::unique_ptr<Fixture> Build(int n, std::uint32_t seed) {
  auto f = std::make_unique<Fixture>();
  f->size = n;
  std::mt19937 random(seed);
  std::vector<KELModelElementDesc> descs(U(n));
  f->bare.parent.assign(U(n), -1);
  f->bare.visible.assign(U(n), 0);
  for (int i = 0; i < n; ++i) {
    KELModelElementDesc& d = descs[U(i)];
    d.id = "e" + std::to_string(i);
    d.featureName = d.id;
    // Trees of kTreeSize elements: the k-th element of a tree hangs below one in the second half
    // of the elements before it in its tree, which gives trees about a dozen levels deep.
    const int k = i % kTreeSize;
    if (k > 0) {
      const int low = (k - 1) / 2;
      const int high = k - 1;
      const int parent =
          i - k + low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
      d.parent = descs[U(parent)].id;
      f->bare.parent[U(i)] = parent;
    }
    d.visible = random() % 10 == 0;
    f->bare.visible[U(i)] = d.visible ? 1 : 0;
    const int links = 1 + static_cast<int>(random() % 3);
    for (int l = 0; l < links; ++l) {
      d.pointsAt.push_back("e" + std::to_string(random() % static_cast<unsigned>(n)));
    }
  }
  f->model = KELModel::Create("Bench", std::move(descs));

  // The pointing elements as the model gives them, in its order.
  f->bare.pointingStart.assign(U(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    f->elements.push_back(f->model->Element(i).Get());
    f->indexOf[f->elements.back()] = i;
  }
  for (int x = 0; x < n; ++x) {
    const KELISpecAttrAccess_var access(f->model->Element(x));
    std::unique_ptr<KELListValKELBaseUnknown_var> list(
        access->GetPointingElements(IID_KELISpecObject, 0, 0));
    for (int p = 1; list != nullptr && p <= list->Size(); ++p) {
      const KELBaseUnknown* implementation = (*list)[p]->GetImpl(0);
      f->bare.pointing.push_back(f->indexOf.at(implementation));
    }
    f->bare.pointingStart[U(x) + 1] = static_cast<int>(f->bare.pointing.size());
  }
  for (int i = 0; i < n; ++i) {
    auto* adapter = new KELIX9X8CheckerInfosAdapter();
    if (f->model->AttachCheckerInfos(i, adapter) != S_OK) {
      adapter->Release();
      f->error = "checker infos refused";
      return f;
    }
    f->infos.push_back(adapter);
  }
  return f;
}

// The fixture of the last size asked, kept between benchmark runs of that size.
Fixture& FixtureFor(int n) {
  static std::unique_ptr<Fixture> current;
  if (current == nullptr || current->size != n) {
    current.reset();
    current = Build(n, 0x9e3779b9u ^ static_cast<std::uint32_t>(n));
  }
  return *current;
}

// Sets the context: the model's visible elements, then `extra` handles on components that are
// no element of the model.
void SetContext(const Fixture& f, int extra) {
  KELListValKELBaseUnknown_var visibles = f.model->VisibleElements();
  for (int i = 0; i < extra; ++i) {
    KELBaseUnknown_var other(KELAdoptRef, new KELPathElement(nullptr));
    visibles.Append(other);
  }
  const KELPathElement emptyPath(nullptr);
  Driver::SetContextData(visibles, emptyPath);
}

// Heap in use, blocks mapped on their own (large tables) included.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct LibraryRun {
  double seconds = 0;
  std::size_t allocations = 0;
  std::size_t registryBytes = 0;
  std::size_t tableBytes = 0;
};

// Prepares the registry, asks every element, measures the registry, clears it. With `answers`,
// keeps each element's answer as indices.
LibraryRun RunLibrary(const Fixture& f, std::vector<std::vector<int>>* answers) {
  LibraryRun run;
  const std::size_t heapBefore = HeapInUse();
  const std::size_t allocationsBefore = g_allocations;
  const auto start = Clock::now();
  Driver::InitSearchedElements(f.size);
  KELListValKELBaseUnknown_var entries;
  for (int i = 0; i < f.size; ++i) {
    f.infos[U(i)]->GetX9X8CheckerEntries(entries);
    benchmark::DoNotOptimize(entries.Size());
    if (answers != nullptr) {
      std::vector<int>& answer = (*answers)[U(i)];
      for (int p = 1; p <= entries.Size(); ++p) answer.push_back(f.indexOf.at(entries[p].Get()));
    }
  }
  entries.RemoveAll(KELCollec::ReleaseEntries);
  const auto searched = Clock::now();
  run.registryBytes = HeapInUse() - heapBefore;
  const KELHashTable* table = x9x8::SearchedElementsTable();
  run.tableBytes = table->BucketBytes();
  const auto resetStart = Clock::now();
  Driver::ResetSearchedElements();
  const auto end = Clock::now();
  run.allocations = g_allocations - allocationsBefore;
  run.seconds = std::chrono::duration<double>((searched - start) + (end - resetStart)).count();
  return run;
}

double RunBare(const Fixture& f, std::vector<std::vector<int>>* answers, int* maxDepth,
               double* answerLength = nullptr) {
  const auto start = Clock::now();
  BareSearch search(f.bare);
  std::vector<int> out;
  for (int i = 0; i < f.size; ++i) {
    search.Request(i, out);
    benchmark::DoNotOptimize(out.size());
    if (answers != nullptr) (*answers)[U(i)] = out;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (maxDepth != nullptr) *maxDepth = search.MaxDepth();
  if (answerLength != nullptr) {
    std::vector<int> answer;
    double total = 0;
    for (int i = 0; i < f.size; ++i) total += static_cast<double>((search.Request(i, answer), answer.size()));
    *answerLength = total / f.size;
  }
  return seconds;
}

// The calls the library must make at each step of a search (its contract: the calls are seen by
// fault injection and call counts), made on the model's components:
// GetElement for each registry step of a request (four for a new search, two for a stored
// answer, one for a running one); for each visibility test the context's list of visible
// elements copied, the implementation taken and looked for in it; for each step up the tree the
// cast to the feature interface and GetParentFeature; the cast to checker infos of every element
// asked; for the pointing elements the cast to attribute access and their list asked for and
// deleted. On the lean bare's memo, the least a search that makes these calls can cost: what the
// library's figure is at best.
class RequiredCalls {
 public:
  explicit RequiredCalls(const Fixture& f) : f_(&f) {}
  void Request(int x, int state) {
    const int steps = state == 0 ? 4 : state == 2 ? 2 : 1;
    for (int k = 0; k < steps; ++k) {
      const KELBaseUnknown_var element(f_->infos[U(x)]->GetImpl(0));
      benchmark::DoNotOptimize(element.Get());
    }
  }
  void VisibilityTest(int x) {
    const KELListValKELBaseUnknown_var visibles = KELIX9X8CheckerContext::GetListOfVisibleElements();
    const Borrowed implementation(f_->elements[U(x)]->GetImpl(0));
    benchmark::DoNotOptimize(visibles.Locate(implementation.handle, 1));
  }
  void ParentStep(int x) {
    const KELISpecObject_var feature(Borrowed(f_->elements[U(x)]).handle);
    const KELBaseUnknown_var parent(KELAdoptRef, feature->GetParentFeature());
    benchmark::DoNotOptimize(parent.Get());
  }
  void InfosCast(int x) {
    const KELIX9X8CheckerInfos_var infos(Borrowed(f_->elements[U(x)]).handle);
    benchmark::DoNotOptimize(infos.Get());
  }
  void Pointings(int x) {
    const KELISpecAttrAccess_var access(Borrowed(f_->elements[U(x)]).handle);
    const std::unique_ptr<KELListValKELBaseUnknown_var> list(
        access->GetPointingElements(IID_KELISpecObject, 0, 0));
    benchmark::DoNotOptimize(list.get());
  }

 private:
  // A handle on a component the model keeps alive, taking no reference of its own.
  struct Borrowed {
    explicit Borrowed(KELBaseUnknown* component) : handle(KELAdoptRef, component) {}
    ~Borrowed() { (void)handle.Detach(); }
    KELBaseUnknown_var handle;
  };
  const Fixture* f_;
};

template <class Calls = NoCalls>
double RunLean(const Fixture& f, std::vector<std::vector<int>>* answers, std::size_t* bytes = nullptr,
               Calls calls = Calls()) {
  const auto start = Clock::now();
  LeanBareSearch<Calls> search(f.bare, calls);
  for (int i = 0; i < f.size; ++i) {
    const int* begin = nullptr;
    std::size_t length = 0;
    search.Request(i, &begin, &length);
    benchmark::DoNotOptimize(length);
    if (answers != nullptr) (*answers)[U(i)].assign(begin, begin + length);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (bytes != nullptr) *bytes = search.Bytes();
  return seconds;
}

// Checks once per model that the library and the bare search give the same answers.
bool Verify(Fixture& f) {
  if (f.verified) return true;
  std::vector<std::vector<int>> library(U(f.size)), bare(U(f.size)), lean(U(f.size));
  RunLibrary(f, &library);
  RunBare(f, &bare, nullptr);
  RunLean(f, &lean);
  for (int i = 0; i < f.size; ++i) {
    if (library[U(i)] != bare[U(i)] || lean[U(i)] != bare[U(i)]) {
      f.error = "library, bare and lean bare search differ at e" + std::to_string(i);
      return false;
    }
  }
  f.verified = true;
  return true;
}

void FullRun(benchmark::State& state, int n, int extraVisible) {
  Fixture& f = FixtureFor(n);
  SetContext(f, extraVisible);
  if (!f.error.empty() || !Verify(f)) {
    state.SkipWithError(f.error.c_str());
    Driver::ResetContextData();
    return;
  }
  // One untimed run first: the context list builds its lookup index on the first search, which
  // belongs to the context, not to the registry.
  RunLibrary(f, nullptr);
  double library = 0, bare = 0, lean = 0;
  double fixed = 0;
  std::size_t registryBytes = 0, tableBytes = 0, leanBytes = 0, allocations = 0;
  int maxDepth = 0;
  double answerLength = 0;
  for (auto _ : state) {
    const LibraryRun run = RunLibrary(f, nullptr);
    const double bareSeconds = RunBare(f, nullptr, &maxDepth, &answerLength);
    const double leanSeconds = RunLean(f, nullptr, &leanBytes);
    fixed += RunLean(f, nullptr, nullptr, RequiredCalls(f));
    state.SetIterationTime(run.seconds);
    library += run.seconds;
    bare += bareSeconds;
    lean += leanSeconds;
    registryBytes = std::max(registryBytes, run.registryBytes);
    tableBytes = run.tableBytes;
    allocations = run.allocations;
  }
  const double asked = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["lib_ns/elem"] = library * 1e9 / asked;
  state.counters["bare_ns/elem"] = bare * 1e9 / asked;
  state.counters["ratio"] = library / bare;
  state.counters["lean_ns/elem"] = lean * 1e9 / asked;
  state.counters["ratio_lean"] = library / lean;
  state.counters["fixed_ns/elem"] = fixed * 1e9 / asked;
  state.counters["fixed_ratio_lean"] = fixed / lean;
  state.counters["registry_B/elem"] = static_cast<double>(registryBytes) / n;
  state.counters["lean_B/elem"] = static_cast<double>(leanBytes) / n;
  state.counters["allocs/elem"] = static_cast<double>(allocations) / n;
  state.counters["table_B/elem"] = static_cast<double>(tableBytes) / n;
  state.counters["max_nesting"] = maxDepth;
  state.counters["answer_len"] = answerLength;
  state.counters["extra_visible"] = extraVisible;
  state.counters["visible"] = f.model->VisibleElements().Size();
  Driver::ResetContextData();
}

void BM_FullRun(benchmark::State& state) {
  FullRun(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(BM_FullRun)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The same model, with more and more visible handles in the context's list: the run's time must
// not grow with them.
void BM_ExtraVisible(benchmark::State& state) {
  FullRun(state, 100000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ExtraVisible)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
