// Tests that the shared test main must fail: they prove that the live-component check of every
// test binary sees a component left alive and a Release too many. Run one at a time by the
// ctest entries beside this file, which expect the failure and its report.

#include <gtest/gtest.h>

#include "KELBaseUnknown.h"
#include "KELBaseUnknown_var.h"

namespace {

class Counted : public KELBaseUnknown {};

// The control: balanced, so the binary itself passes.
TEST(LiveComponentCheck, Balanced) {
  KELBaseUnknown_var h(KELAdoptRef, new Counted);
  KELBaseUnknown_var copy(h);
  EXPECT_EQ(h->ReferenceCount(), 2u);
}

// Leaves one component alive (kept reachable, so a leak checker does not fail the binary for
// its own reasons).
TEST(LiveComponentCheck, LeavesAComponentAlive) {
  static KELBaseUnknown* kept = nullptr;
  kept = new Counted;
  EXPECT_NE(kept, nullptr);
}

// Releases a component once more than it was referenced.
TEST(LiveComponentCheck, ReleasesTooOften) {
  KELBaseUnknown* c = new Counted;
  c->Release();
  c->Release();
  SUCCEED();
}

}  // namespace
