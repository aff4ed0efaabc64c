// The accounting of reference errors. These tests make reference errors on purpose, so this
// binary has a main of its own, without the live-component check of the other test binaries;
// each test checks the accounting itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KELAggregation.h"
#include "KELBaseUnknown.h"
#include "KELBaseUnknown_var.h"
#include "KELComponentAccounting.h"
#include "KELModel.h"

namespace {

class Counted : public KELBaseUnknown {};

class ReferenceErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    live0_ = KELComponentAccounting::Live();
    errors0_ = KELComponentAccounting::ReferenceErrors();
  }
  void TearDown() override {
    EXPECT_EQ(KELComponentAccounting::Live(), live0_) << "components left alive";
    KELComponentAccounting::ReleaseQuarantine();
  }
  long NewErrors() const { return KELComponentAccounting::ReferenceErrors() - errors0_; }

 private:
  long live0_ = 0;
  long errors0_ = 0;
};

TEST_F(ReferenceErrorTest, BalancedUseRecordsNothing) {
  KELBaseUnknown* c = new Counted;
  c->AddRef();
  c->Release();
  { KELBaseUnknown_var h(KELAdoptRef, c); }
  { Counted local; }
  EXPECT_EQ(NewErrors(), 0);
}

TEST_F(ReferenceErrorTest, ReleaseTooManyIsCountedNotACrash) {
  ASSERT_TRUE(KELComponentAccounting::Quarantine());
  KELBaseUnknown* c = new Counted;
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(NewErrors(), 0);
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(NewErrors(), 1);
  EXPECT_THAT(KELComponentAccounting::LastReferenceError(), testing::HasSubstr("Release on a destroyed component"));
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(NewErrors(), 2) << "each Release too many is counted";
}

TEST_F(ReferenceErrorTest, HandleReleasingADestroyedComponentIsCounted) {
  KELBaseUnknown* c = new Counted;
  KELBaseUnknown_var owner(KELAdoptRef, c);
  c->Release();  // gives back the handle's reference behind its back
  EXPECT_EQ(NewErrors(), 0);
  owner.Reset();
  EXPECT_EQ(NewErrors(), 1);
}

TEST_F(ReferenceErrorTest, AddRefOnADestroyedComponentIsCounted) {
  KELBaseUnknown* c = new Counted;
  c->Release();
  EXPECT_EQ(c->AddRef(), 0u);
  EXPECT_EQ(NewErrors(), 1);
  EXPECT_THAT(KELComponentAccounting::LastReferenceError(), testing::HasSubstr("AddRef on a destroyed component"));
}

TEST_F(ReferenceErrorTest, ReleaseTooManyThroughAPartIsCounted) {
  KELBaseUnknown* outer = new Counted;
  KELBaseUnknown* part = new Counted;
  ASSERT_EQ(KELAggregation::Attach(part, outer), S_OK);
  delete part;  // the outer's owner takes its part down, then the outer
  outer->Release();
  EXPECT_EQ(NewErrors(), 0);
  outer->Release();
  EXPECT_EQ(NewErrors(), 1);
  part->Release();
  EXPECT_EQ(NewErrors(), 2) << "a Release through a dangling part pointer";
}

TEST_F(ReferenceErrorTest, CastOfADestroyedComponentIsCountedAndGivesNull) {
  KELBaseUnknown* c = new Counted;
  c->Release();
  void* out = &out;
  EXPECT_LT(c->QueryInterface(IID_KELBaseUnknown, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(NewErrors(), 1);
  EXPECT_THAT(KELComponentAccounting::LastReferenceError(), testing::HasSubstr("QueryInterface on a destroyed component"));
}

TEST_F(ReferenceErrorTest, HeapComponentDeletedWhileReferencedIsCounted) {
  KELBaseUnknown* c = new Counted;
  c->AddRef();
  delete c;
  EXPECT_EQ(NewErrors(), 1);
  EXPECT_THAT(KELComponentAccounting::LastReferenceError(), testing::HasSubstr("destroyed while still referenced"));
}

TEST_F(ReferenceErrorTest, ComponentByValueEndingWhileReferencedIsCounted) {
  {
    Counted local;
    local.AddRef();
  }
  EXPECT_EQ(NewErrors(), 1);
  EXPECT_THAT(KELComponentAccounting::LastReferenceError(), testing::HasSubstr("destroyed while still referenced"));
}

TEST_F(ReferenceErrorTest, HeapComponentDeletedByItsOnlyOwnerIsNoError) {
  KELBaseUnknown* c = new Counted;
  delete c;
  EXPECT_EQ(NewErrors(), 0);
}

// A model element lives in its model's memory, not in a heap block of its own: one given back
// too often after its model is gone is counted, as any component is, and its memory is kept
// until the quarantine is released (the sanitizer build sees it freed then, and not before).
TEST_F(ReferenceErrorTest, ReleaseTooManyOfAModelElementIsCountedNotACrash) {
  ASSERT_TRUE(KELComponentAccounting::Quarantine());
  KELModelElementDesc top;
  top.id = "top";
  top.featureName = "Top";
  KELModelElementDesc leaf;
  leaf.id = "leaf";
  leaf.featureName = "Leaf";
  leaf.parent = "top";
  std::unique_ptr<KELModel> model = KELModel::Create("Model", {top, leaf});
  KELBaseUnknown* element = model->Element(1).Detach();
  model.reset();
  EXPECT_EQ(element->Release(), 0u);
  EXPECT_EQ(NewErrors(), 0);
  EXPECT_EQ(element->Release(), 0u);
  EXPECT_EQ(NewErrors(), 1);
  EXPECT_THAT(KELComponentAccounting::LastReferenceError(), testing::HasSubstr("Release on a destroyed component"));
  EXPECT_EQ(element->AddRef(), 0u);
  EXPECT_EQ(NewErrors(), 2);
  EXPECT_STREQ(element->IsA(), "KELDestroyedComponent");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  KELComponentAccounting::SetQuarantine(true);
  const int result = RUN_ALL_TESTS();
  KELComponentAccounting::SetQuarantine(false);
  return result;
}
