// Randomized models checked against a plain reference of the search rules: trees, pointing links
// with cycles, random visible sets, some elements with adapter or fixed checker infos.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "InfosTestSupport.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "infos/internal/KELX9X8SearchedElements.h"

namespace infos_test {
namespace {

enum class InfosKind { None, Adapter, Fixed };
// How an element stands in the context's list of visible elements.
enum class Listing { Absent, Implementation, Twice, InterfaceOnly };

// Elements are named by their index in the vector of the model. A parent of -1 marks a top
// element.
struct RandomElement {
  int parent = -1;
  bool feature = true;
  bool attrAccess = true;
  bool noPointingList = false;
  Listing listing = Listing::Absent;
  std::vector<int> pointsAt;
  InfosKind infos = InfosKind::None;
  std::vector<int> fixedAnswer;
  HRESULT fixedCode = S_OK;
  // An element listed only through another interface does not count as visible, because the list
  // is compared by implementation.
  bool Visible() const { return listing == Listing::Implementation || listing == Listing::Twice; }
};

struct Answer {
  HRESULT code;
  std::vector<int> list;
  bool operator==(const Answer& other) const {
    return code == other.code && list == other.list;
  }
  bool operator!=(const Answer& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& os, const Answer& answer) {
  os << "code 0x" << std::hex << static_cast<unsigned>(answer.code) << std::dec << " [";
  for (std::size_t i = 0; i < answer.list.size(); ++i) os << (i ? " " : "") << answer.list[i];
  return os << "]";
}

// Keeps the first occurrence and the order: {3, 1, 3, 2, 1} becomes {3, 1, 2}. The order matters
// because answers are compared as sequences.
void RemoveDuplicates(std::vector<int>& list) {
  std::vector<int> kept;
  for (int e : list) {
    if (std::find(kept.begin(), kept.end(), e) == kept.end()) kept.push_back(e);
  }
  list.swap(kept);
}

// The search rules written plainly on arrays: the element itself when visible, else the nearest
// visible ancestor (its checker infos' answer, or itself when it has none, they fail or answer
// empty), else the successful answers of the pointing elements. Elements are asked through the
// memo when a registry exists; without one, a request that comes back to a running search is
// refused and nothing is remembered.
class Reference {
 public:
  // Both vectors are kept by reference and must outlive this object.
  Reference(const std::vector<RandomElement>& elements,
            const std::vector<std::optional<std::vector<int>>>& pointing, bool registry)
      : elements_(elements), pointing_(pointing), registry_(registry),
        state_(elements.size(), State::None), stored_(elements.size()),
        running_(elements.size(), false) {}

  // What asking element x's checker infos (or, without checker infos, the registry) gives.
  Answer Request(int x) {
    // Nested requests count too, so the total measures the cost of the whole search and lets the
    // caller give up on expensive models.
    ++steps_;
    const RandomElement& e = elements_[Index(x)];
    // Fixed checker infos bypass the memo and the running check: they answer the same each time,
    // duplicates included, even in the middle of a search.
    if (e.infos == InfosKind::Fixed) return Answer{e.fixedCode, e.fixedAnswer};
    return Memoised(x);
  }
  long Steps() const { return steps_; }

 private:
  enum class State { None, Running, Stored };
  static std::size_t Index(int x) { return static_cast<std::size_t>(x); }

  Answer Memoised(int x) {
    if (registry_) {
      if (state_[Index(x)] == State::Running) return Answer{E_FAIL, {}};
      if (state_[Index(x)] == State::Stored) return stored_[Index(x)];
      // Marked before the search, so that a link cycle ends in a refusal. Stored answers thus
      // depend on the order of requests. Let e0 and e1 point at each other and a visible e2 point
      // at e0. Asking e0 first refuses e1's way back, so e1 is stored as failed; asking e1 first
      // gives it {e2}.
      state_[Index(x)] = State::Running;
      Answer answer = Search(x);
      state_[Index(x)] = State::Stored;
      stored_[Index(x)] = answer;
      return answer;
    }
    if (running_[Index(x)]) return Answer{E_FAIL, {}};
    running_[Index(x)] = true;
    Answer answer = Search(x);
    // The mark lasts only as long as the search, so an element reached again by another path is
    // searched again. This is what makes models without a registry expensive.
    running_[Index(x)] = false;
    return answer;
  }

  Answer Search(int x) {
    if (elements_[Index(x)].Visible()) return Answer{S_OK, {x}};
    std::vector<int> out;
    // The element itself is not visible at this point, so an index found here is that of a true
    // ancestor.
    const int visibleParent = VisibleParent(x);
    if (visibleParent >= 0) {
      const bool hasInfos = elements_[Index(visibleParent)].infos != InfosKind::None;
      HRESULT code = E_FAIL;
      if (hasInfos) {
        Answer answer = Request(visibleParent);
        code = answer.code;
        // The list is taken even when the code is a failure, and the parent is then added to it.
        // If parent 2 answers E_FAIL with {4}, the result is S_OK with {4, 2}.
        out = answer.list;
      }
      if (!hasInfos || FAILED(code) || out.empty()) out.push_back(visibleParent);
    } else {
      Answer answer = Pointings(x);
      if (SUCCEEDED(answer.code)) out = answer.list;
    }
    RemoveDuplicates(out);
    // The code follows from the list alone; a failure code from an ancestor does not pass through.
    return Answer{out.empty() ? E_FAIL : S_OK, out};
  }

  int VisibleParent(int x) const {
    // The climb ends because RandomModel gives each element a parent with a lower index.
    // Visibility is tested before the feature check, so a visible ancestor counts even when it is
    // no feature.
    for (;;) {
      const RandomElement& e = elements_[Index(x)];
      if (e.Visible()) return x;
      if (!e.feature || e.parent < 0) return -1;
      x = e.parent;
    }
  }

  Answer Pointings(int x) {
    std::vector<int> out;
    if (pointing_[Index(x)].has_value()) {
      for (int q : *pointing_[Index(x)]) {
        // Each pointing element is asked, even after one has answered, and failed ones are
        // skipped. Leaving the loop early would change both the list and what the memo holds for
        // later requests.
        Answer answer = Request(q);
        if (SUCCEEDED(answer.code)) out.insert(out.end(), answer.list.begin(), answer.list.end());
      }
    }
    RemoveDuplicates(out);
    return Answer{out.empty() ? E_FAIL : S_OK, out};
  }

  const std::vector<RandomElement>& elements_;
  const std::vector<std::optional<std::vector<int>>>& pointing_;
  bool registry_;
  std::vector<State> state_;
  std::vector<Answer> stored_;
  std::vector<bool> running_;
  long steps_ = 0;
};

// The seed fixes the models only together with the order of the draws here. Adding, removing or
// moving a draw changes the models that follow.
std::vector<RandomElement> RandomModel(std::mt19937& random, int maxElements, int maxLinks) {
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };
  const int n = uniform(1, maxElements);
  std::vector<RandomElement> elements(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    RandomElement& e = elements[static_cast<std::size_t>(i)];
    e.feature = !chance(0.1);
    // The parent comes from the elements before this one, so parents form trees without cycles.
    // The first element and elements that are no feature have no parent.
    e.parent = (i > 0 && e.feature && chance(0.7)) ? uniform(0, i - 1) : -1;
    e.attrAccess = !chance(0.05);
    e.noPointingList = chance(0.05);
    // Out of 20 values, 2 list the implementation, 1 lists it twice, 1 lists only an interface and
    // 16 leave the element out.
    const int listing = uniform(0, 19);
    e.listing = listing < 2   ? Listing::Implementation
                : listing < 3 ? Listing::Twice
                : listing < 4 ? Listing::InterfaceOnly
                              : Listing::Absent;
    const int links = uniform(0, maxLinks);
    // Targets are drawn from the whole model, so an element can point at itself, at the same
    // target twice, or round in a cycle.
    for (int l = 0; l < links; ++l) e.pointsAt.push_back(uniform(0, n - 1));
    // Values 0 to 4 give adapter infos, 5 gives fixed infos, and the other 14 give none.
    const int kind = uniform(0, 19);
    if (kind < 5) {
      e.infos = InfosKind::Adapter;
    } else if (kind < 6) {
      e.infos = InfosKind::Fixed;
      e.fixedCode = chance(0.5) ? S_OK : E_FAIL;
      const int answers = uniform(0, 2);
      for (int a = 0; a < answers; ++a) e.fixedAnswer.push_back(uniform(0, n - 1));
    }
  }
  return elements;
}

std::string Id(int i) { return "e" + std::to_string(i); }

class RandomSearchTest : public InfosTest {
 protected:
  // Builds the model, attaches checker infos and sets the context. Null when the model refused.
  std::unique_ptr<KELModel> Build(const std::vector<RandomElement>& elements,
                                  std::vector<HookCounts>& counts) {
    std::vector<KELModelElementDesc> descs;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const RandomElement& e = elements[i];
      KELModelElementDesc desc;
      desc.id = Id(static_cast<int>(i));
      if (e.feature) desc.featureName = desc.id;
      if (e.parent >= 0) desc.parent = Id(e.parent);
      for (int target : e.pointsAt) desc.pointsAt.push_back(Id(target));
      desc.attrAccess = e.attrAccess;
      desc.faults.noPointingList = e.noPointingList;
      descs.push_back(std::move(desc));
    }
    std::unique_ptr<KELModel> model = MakeModel(std::move(descs));
    if (model == nullptr) return nullptr;
    // Sized before anything is attached, because each probe keeps a pointer into this vector.
    // Resizing it later would leave those pointers dangling.
    counts.assign(elements.size(), HookCounts{});
    KELListValKELBaseUnknown_var visibles;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const RandomElement& e = elements[i];
      const int index = static_cast<int>(i);
      if (e.infos == InfosKind::Adapter) {
        EXPECT_NE(Attach(*model, Id(index), &counts[i]), nullptr);
      } else if (e.infos == InfosKind::Fixed) {
        EXPECT_EQ(model->AttachCheckerInfos(
                      index, new FixedInfos(model.get(), e.fixedAnswer, e.fixedCode)),
                  S_OK);
      }
      switch (e.listing) {
        case Listing::Absent: break;
        case Listing::Implementation: visibles.Append(model->Element(index)); break;
        case Listing::Twice:
          visibles.Append(model->Element(index));
          // A null handle between the two entries checks that the search passes over it and that
          // the repeated element still appears once in an answer.
          visibles.Append(KELBaseUnknown_var());
          visibles.Append(model->Element(index));
          break;
        case Listing::InterfaceOnly: {
          // A handle on another interface is not the implementation: not visible by it.
          KELBaseUnknown_var other = KELISpecObject_var(model->Element(index));
          // When the element does not give the first interface, the second is tried. If that is
          // missing too, a null handle goes into the list, which makes nothing visible.
          if (!other) other = KELISpecAttrAccess_var(model->Element(index));
          visibles.Append(other);
          break;
        }
      }
    }
    SetVisibleElements(visibles);
    return model;
  }

  // The pointing elements of each element as the model gives them, by index; none when the
  // model gives no list.
  static std::vector<std::optional<std::vector<int>>> PointingLists(
      const KELModel& model, const std::vector<RandomElement>& elements) {
    std::vector<std::optional<std::vector<int>>> lists(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const KELISpecAttrAccess_var access(model.Element(static_cast<int>(i)));
      if (!access) continue;
      // The caller owns the returned list, so it is held in a smart pointer.
      std::unique_ptr<KELListValKELBaseUnknown_var> pointing(
          access->GetPointingElements(IID_KELISpecObject, 0, 0));
      if (pointing == nullptr) continue;
      std::vector<int> indices;
      for (int p = 1; p <= pointing->Size(); ++p) {
        indices.push_back(model.IndexOf(model.IdOf((*pointing)[p])));
      }
      lists[i] = indices;
      // The model lists the features that point at the element.
      std::vector<int> expected;
      for (std::size_t j = 0; j < elements.size(); ++j) {
        const RandomElement& q = elements[j];
        if (q.feature && std::count(q.pointsAt.begin(), q.pointsAt.end(), static_cast<int>(i))) {
          expected.push_back(static_cast<int>(j));
        }
      }
      // Sorted and freed of duplicates only for this comparison. The list handed to the reference
      // keeps the model's order, since the order of an answer follows from it.
      std::vector<int> sorted = indices;
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      EXPECT_EQ(sorted, expected) << "pointing elements of " << Id(static_cast<int>(i));
    }
    return lists;
  }

  // Asks element x as the driver does: through its checker infos, or, for an element without
  // any, through a driver-side adapter answering for it.
  static Answer Ask(const KELModel& model, int x) {
    // The list starts with the element itself, so an answer that fails to clear it shows up as a
    // mismatch.
    KELListValKELBaseUnknown_var entries = ListOf(model, {Id(x)});
    HRESULT code = S_OK;
    const KELIX9X8CheckerInfos_var infos(model.Element(x));
    if (!!infos) {
      code = infos->GetX9X8CheckerEntries(entries);
    } else {
      // The probe lives for this one request. Stored answers still carry over to the next, because
      // the registry is keyed by the element that it answers for.
      ProbeInfos driverSide;
      const KELModel* m = &model;
      driverSide.element = [m, x] { return m->Element(x); };
      code = driverSide.GetX9X8CheckerEntries(entries);
    }
    Answer answer{code, {}};
    for (int p = 1; p <= entries.Size(); ++p) {
      int index = -1;
      for (int i = 0; i < model.Size(); ++i) {
        // Compares implementation pointers, so an interface handle or a null entry stays at -1 and
        // can never equal an expected index.
        if (model.Element(i).Get() == entries[p].Get()) index = i;
      }
      answer.list.push_back(index);  // -1: not an element's implementation
    }
    return answer;
  }

  // Runs one model through the library and the reference; false when the model was skipped.
  bool Check(const std::vector<RandomElement>& elements, bool registry, std::mt19937& random,
             long stepBudget) {
    std::vector<HookCounts> counts;
    const std::unique_ptr<KELModel> model = Build(elements, counts);
    if (model == nullptr) return false;
    const auto pointing = PointingLists(*model, elements);
    std::vector<int> order(elements.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // Refusals inside cycles make answers depend on the order of requests, so the order is
    // shuffled and then used alike for the reference and the library.
    std::shuffle(order.begin(), order.end(), random);

    Reference reference(elements, pointing, registry);
    std::vector<Answer> expected;
    for (int x : order) {
      expected.push_back(reference.Request(x));
      if (reference.Steps() > stepBudget) {
        // The caller goes on with further models in the same test, so the context is reset here
        // and not left to TearDown. No registry has been made yet.
        Driver::ResetContextData();
        return false;  // too costly without a memo; the library would be as slow
      }
    }
    if (registry) Driver::InitSearchedElements(static_cast<int>(elements.size()));
    // With a registry the second round reads stored answers; without one it searches again and
    // must find the same, as no mark may remain from the first.
    for (int round = 1; round <= 2; ++round) {
      for (std::size_t k = 0; k < order.size(); ++k) {
        const Answer actual = Ask(*model, order[k]);
        EXPECT_EQ(actual, expected[k]) << "round " << round << ", element " << Id(order[k]);
        if (actual != expected[k]) {
          Driver::ResetSearchedElements();
          Driver::ResetContextData();
          // The model counts as checked although it failed. The recorded failure ends the caller's
          // loop, so only the first mismatch is reported.
          return true;
        }
      }
    }
    if (registry) {
      for (std::size_t i = 0; i < counts.size(); ++i) {
        // At most 1 and not exactly 1, because elements without an attached adapter probe never
        // count a step.
        EXPECT_LE(counts[i].internalStep, 1) << Id(static_cast<int>(i)) << " searched twice";
        EXPECT_EQ(x9x8::IsNotSearching(model->Element(static_cast<int>(i))), 1)
            << Id(static_cast<int>(i)) << " left running";
      }
    }
    Driver::ResetSearchedElements();
    Driver::ResetContextData();
    return true;
  }
};

TEST_F(RandomSearchTest, PreparedRegistryMatchesTheReference) {
  std::mt19937 random(20240611u);
  int checked = 0;
  for (int i = 0; i < 3000 && !HasFailure(); ++i) {
    // The first 1000 models have up to 12 elements and 2 links each, the next 1000 up to 4 links,
    // and the last 1000 up to 40 elements with 4 links.
    const auto elements = RandomModel(random, i < 2000 ? 12 : 40, i < 1000 ? 2 : 4);
    if (Check(elements, true, random, 1L << 40)) ++checked;
  }
  EXPECT_EQ(checked, 3000) << "every model is accepted and checked";
}

TEST_F(RandomSearchTest, WithoutRegistryEverySearchEndsAsTheReferenceSays) {
  std::mt19937 random(977u);
  int checked = 0;
  for (int i = 0; i < 1500 && !HasFailure(); ++i) {
    const auto elements = RandomModel(random, 10, 2);
    // Without a memo the searches can multiply along the links, so a model that takes the
    // reference more than 20000 requests is skipped and not counted.
    if (Check(elements, false, random, 20000)) ++checked;
  }
  EXPECT_GT(checked, 1000) << "most small models are cheap enough without a memo";
}

}  // namespace
}  // namespace infos_test
