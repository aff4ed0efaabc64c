// The list of handles at the sizes of real models.
//
// CopyLocate: the adapters' pattern, once per element they test: copy the whole list, then
// Locate one handle from position 1. Beside it, in the same run and on the same keys, the
// reference: a lookup of the same pointer in a std::unordered_set of the list's pointers, which
// copies nothing. Counters:
//   list_ns  time of one copy + Locate
//   set_ns   time of one unordered_set lookup
//   ratio    list_ns / set_ns
// Keys are drawn at random from the list (present) or from components outside it (absent), so
// large sizes pay their cache misses in both.
//
// RemoveDuplicates: copy the list and take out its repeats; per_element is the time divided by
// the list's size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

#include "KELBaseUnknown.h"
#include "KELBaseUnknown_var.h"
#include "KELListValKELBaseUnknown_var.h"

namespace {

class Element : public KELBaseUnknown {};

constexpr std::size_t kKeyCount = 4096;  // power of two
constexpr int kBatch = 256;

struct ListFixture {
  std::vector<KELBaseUnknown_var> components;
  KELListValKELBaseUnknown_var list;
  std::unordered_set<const KELBaseUnknown*> set;
  std::vector<KELBaseUnknown_var> outsiders;
  std::vector<KELBaseUnknown_var> presentKeys;
  std::vector<KELBaseUnknown_var> absentKeys;
};

// Built once per size and kept for the whole run (building a million components takes longer
// than measuring them).
const ListFixture& Fixture(int size) {
  static std::map<int, std::unique_ptr<ListFixture>> fixtures;
  std::unique_ptr<ListFixture>& slot = fixtures[size];
  if (!slot) {
    auto f = std::make_unique<ListFixture>();
    std::mt19937_64 random(static_cast<std::uint64_t>(size) * 7919u + 1u);
    f->components.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) f->components.emplace_back(KELAdoptRef, new Element);
    // The list in a shuffled order, so that list order and allocation order differ.
    std::vector<std::size_t> order(f->components.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i : order) f->list.Append(f->components[i]);
    f->set.reserve(f->components.size());
    for (const KELBaseUnknown_var& c : f->components) f->set.insert(c.Get());
    for (std::size_t i = 0; i < 512; ++i) f->outsiders.emplace_back(KELAdoptRef, new Element);
    std::uniform_int_distribution<std::size_t> anyComponent(0, f->components.size() - 1);
    std::uniform_int_distribution<std::size_t> anyOutsider(0, f->outsiders.size() - 1);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      f->presentKeys.push_back(f->components[anyComponent(random)]);
      f->absentKeys.push_back(f->outsiders[anyOutsider(random)]);
    }
    // The index is built by the first search of the shared buffer; every copy then uses it.
    benchmark::DoNotOptimize(f->list.Locate(f->presentKeys[0], 1));
    slot = std::move(f);
  }
  return *slot;
}

using Clock = std::chrono::steady_clock;

void BM_CopyLocate(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool present = state.range(1) != 0;
  const ListFixture& f = Fixture(size);
  const std::vector<KELBaseUnknown_var>& keys = present ? f.presentKeys : f.absentKeys;
  std::size_t next = 0;
  Clock::duration listTime{};
  Clock::duration setTime{};
  long found = 0;
  for (auto _ : state) {
    const std::size_t first = next;
    const Clock::time_point t0 = Clock::now();
    for (int j = 0; j < kBatch; ++j) {
      const KELBaseUnknown_var& key = keys[(first + static_cast<std::size_t>(j)) & (kKeyCount - 1)];
      const KELListValKELBaseUnknown_var copy(f.list);
      const int position = copy.Locate(key, 1);
      benchmark::DoNotOptimize(position);
      found += position != 0;
    }
    const Clock::time_point t1 = Clock::now();
    for (int j = 0; j < kBatch; ++j) {
      const KELBaseUnknown_var& key = keys[(first + static_cast<std::size_t>(j)) & (kKeyCount - 1)];
      const bool hit = f.set.find(key.Get()) != f.set.end();
      benchmark::DoNotOptimize(hit);
      found -= hit;
    }
    const Clock::time_point t2 = Clock::now();
    listTime += t1 - t0;
    setTime += t2 - t1;
    next += kBatch;
  }
  if (found != 0) state.SkipWithError("the list and the set disagree");
  const double ops = static_cast<double>(state.iterations()) * kBatch;
  const double listNs = std::chrono::duration<double, std::nano>(listTime).count() / ops;
  const double setNs = std::chrono::duration<double, std::nano>(setTime).count() / ops;
  state.counters["list_ns"] = listNs;
  state.counters["set_ns"] = setNs;
  state.counters["ratio"] = setNs > 0 ? listNs / setNs : 0;
  state.SetItemsProcessed(static_cast<std::int64_t>(ops));
}
BENCHMARK(BM_CopyLocate)
    ->ArgNames({"size", "present"})
    ->ArgsProduct({{10, 100, 1000, 10000, 100000, 1000000}, {1, 0}});

// A list of `size` entries: each of size/2 components twice when `repeats`, else size components
// once; shuffled.
KELListValKELBaseUnknown_var RepeatList(const ListFixture& f, int size, bool repeats) {
  std::vector<const KELBaseUnknown_var*> entries;
  const int distinct = repeats ? std::max(1, size / 2) : size;
  for (int i = 0; i < size; ++i) entries.push_back(&f.components[static_cast<std::size_t>(i % distinct)]);
  std::mt19937_64 random(42);
  std::shuffle(entries.begin(), entries.end(), random);
  KELListValKELBaseUnknown_var list;
  for (const KELBaseUnknown_var* e : entries) list.Append(*e);
  return list;
}

void BM_RemoveDuplicates(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool repeats = state.range(1) != 0;
  const KELListValKELBaseUnknown_var source = RepeatList(Fixture(size), size, repeats);
  for (auto _ : state) {
    KELListValKELBaseUnknown_var copy(source);
    benchmark::DoNotOptimize(copy.RemoveDuplicates());
  }
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_RemoveDuplicates)
    ->ArgNames({"size", "repeats"})
    ->ArgsProduct({{10, 100, 1000, 10000, 100000, 1000000}, {1, 0}});

// What the first search of a long list costs once its buffer changed: a detaching write, then
// the Locate that builds the index again.
void BM_DetachAndFirstLocate(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const ListFixture& f = Fixture(size);
  for (auto _ : state) {
    KELListValKELBaseUnknown_var copy(f.list);
    copy[1] = f.list[1];
    benchmark::DoNotOptimize(copy.Locate(f.presentKeys[0], 1));
  }
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetachAndFirstLocate)->ArgName("size")->RangeMultiplier(10)->Range(10, 1000000);

}  // namespace

BENCHMARK_MAIN();
