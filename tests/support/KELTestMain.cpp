/*
 * Provides the main that hooks a per-test check into googletest, and the bodies of two scoped
 * helpers. At the start of a test the listener stores two counters; at its end it reads them again
 * and adds a failure to that test when they differ. The helpers change process-wide state in their
 * constructors and undo or clear it in their destructors, so their lifetime decides what a test
 * sees.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KELComponentAccounting.h"
#include "KELFaultInjection.h"
#include "KELSysLogAbend.h"
#include "KELTestSupport.h"

namespace {

// Brackets every test with the live-component check. End events run listeners in reverse order,
// so a failure added here is recorded before the result printer reports the test.
class LiveComponentCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    KELFaultInjection::Reset();
    liveAtStart_ = KELComponentAccounting::Live();
    errorsAtStart_ = KELComponentAccounting::ReferenceErrors();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    KELFaultInjection::Reset();
    const long live = KELComponentAccounting::Live();
    const long errors = KELComponentAccounting::ReferenceErrors();
    // Live counts of 3 and then 5 report 2 left behind; 3 and then 2 report 1 destroyed.
    if (live > liveAtStart_) {
      ADD_FAILURE() << "components alive: " << live << " at the end, " << liveAtStart_
                    << " at the start of the test (" << (live - liveAtStart_) << " left behind)";
    } else if (live < liveAtStart_) {
      ADD_FAILURE() << "components alive: " << live << " at the end, " << liveAtStart_
                    << " at the start of the test: the test destroyed " << (liveAtStart_ - live)
                    << " component(s) made before it began";
    }
    if (errors != errorsAtStart_) {
      ADD_FAILURE() << (errors - errorsAtStart_) << " reference error(s); last: "
                    << KELComponentAccounting::LastReferenceError();
    }
    // Comes last, after the counts and the error text are read, so that it cannot change what is
    // reported.
    KELComponentAccounting::ReleaseQuarantine();
  }

 private:
  long liveAtStart_ = 0;
  long errorsAtStart_ = 0;
};

}  // namespace

namespace kel_test {

SysLogCapture::SysLogCapture() { KELSysLogSetSink(&SysLogCapture::Sink, this); }
// Installs null, not the sink that was there before, so two captures must not overlap.
SysLogCapture::~SysLogCapture() { KELSysLogSetSink(nullptr, nullptr); }
void SysLogCapture::Sink(const char* text, void* self) {
  static_cast<SysLogCapture*>(self)->lines_.emplace_back(text != nullptr ? text : "");
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), hadValue_(false) {
  if (const char* old = std::getenv(name)) {
    hadValue_ = true;
    // Copied, because the setenv or unsetenv below may invalidate the pointer that getenv
    // returned.
    oldValue_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}
ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace kel_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  KELComponentAccounting::SetQuarantine(true);
  testing::UnitTest::GetInstance()->listeners().Append(new LiveComponentCheck);
  return RUN_ALL_TESTS();
}
