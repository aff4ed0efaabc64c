// The in-memory model: building and validating a model, and its public operations.

#include "KELModel.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KELModelStore.h"

namespace {

// Class names live as long as the process (IsA hands them out), shared by every model.
const std::string& InternClassName(const std::string& name) {
  static std::mutex mutex;
  static auto* names = new std::unordered_set<std::string>();  // never freed, on purpose
  const std::lock_guard<std::mutex> lock(mutex);
  // The set's nodes stay where they are when it grows, so the returned reference holds after the
  // lock is gone and while other threads insert. A name met before yields the string already kept,
  // so equal class names share one address for all models.
  return *names->insert(name).first;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

[[noreturn]] void Refuse(const std::string& id, const std::string& fault) {
  throw KELModelError(id, "element " + Quoted(id) + ": " + fault);
}


// The parent cycle through `start`, named from its first element in description order. Long
// cycles are cut short in the message.
[[noreturn]] void RefuseCycle(const KELModel::Store& store, std::int32_t start) {
  const std::vector<std::int32_t>& parent = store.parent;
  const auto id = [&store](std::int32_t i) { return std::string(store.Id(static_cast<std::uint32_t>(i))); };
  // `start` must lie on the cycle itself, not on a tail leading into it: the walk ends only when
  // it comes back to `start`. Assemble passes the element at which a walk met its own trail, which
  // is such an element. Taking the lowest index makes the message the same wherever the walk
  // entered.
  std::int32_t first = start;
  std::size_t length = 1;
  for (std::int32_t i = parent[static_cast<std::size_t>(start)]; i != start;
       i = parent[static_cast<std::size_t>(i)]) {
    if (i < first) first = i;
    ++length;
  }
  constexpr std::size_t kShown = 10;
  std::string cycle = Quoted(id(first));
  std::int32_t i = first;
  // The last step of a short cycle returns to the first element, so two elements print as "a" ->
  // "b" -> "a". With 12 elements the text holds the first, ten more, and then "-> ... (12
  // elements)", without closing the circle.
  for (std::size_t step = 1; step <= std::min(length, kShown); ++step) {
    i = parent[static_cast<std::size_t>(i)];
    cycle += " -> " + Quoted(id(i));
  }
  if (length > kShown) cycle += " -> ... (" + std::to_string(length) + " elements)";
  Refuse(id(first), "parent cycle " + cycle);
}

// Create and Assemble drop the rare fields of an element when its lists are empty and this answers
// true. A knob added to KELModelFaults has to be compared here too, or an element with only that
// knob set would lose it without notice.
bool DefaultFaults(const KELModelFaults& faults) {
  return faults.buildPath == KELBuildPathMode::Normal && faults.removal == KELRemovalMode::Normal &&
         faults.holder == KELHolderMode::CutAndPaste && !faults.noPointingList &&
         faults.raiseOn.empty();
}

}  // namespace

// ---- id table -------------------------------------------------------------------------------

namespace kel_model {

void IdTable::Init(std::size_t expected) {
  // At most 70% full: short probes, and a table of a million ids takes 11 MiB where the next
  // power of two would take 16.
  const std::size_t capacity = std::max<std::size_t>(16, expected + expected * 3 / 7 + 1);
  // The lower bound of 16 keeps the table from having no slots for an empty model. For 7 ids the
  // sum is 7 + 3 + 1 = 11, so 16 is used; for 1,000,000 it is 1,000,000 + 428,571 + 1 = 1,428,572,
  // so some slots stay free even when all the expected ids are in.
  slots_.assign(capacity, 0);
}

}  // namespace kel_model

// ---- store ----------------------------------------------------------------------------------

const std::string& KELModel::Store::IdString(std::uint32_t index) const {
  // The method is const but fills a cache, so concurrent readers take turns here. The table gets
  // its full size on the first call, and a string is made once and not replaced, so the reference
  // given out stays good after the lock is released.
  const std::lock_guard<std::mutex> lock(idStringsMutex);
  if (idStrings.empty()) idStrings.resize(records.size());
  std::unique_ptr<const std::string>& held = idStrings[index];
  if (held == nullptr) held = std::make_unique<const std::string>(Id(index));
  return *held;
}

KELModel::Store::~Store() {
  // First every element and model-wide object forgets the store, then the references go: an
  // element's checker infos may hold other elements, which must not reach a store on its way out.
  for (std::size_t i = 0; i < madeElements; ++i) Element(i)->Orphan();
  // The pointers are tested because a store may be destroyed half built, when Assemble throws. The
  // holder is orphaned like the elements since it was given the store; the plain holder and the
  // root were made without it and only need releasing.
  if (holder != nullptr) holder->Orphan();
  for (std::size_t i = 0; i < madeElements; ++i) Element(i)->Release();
  if (holder != nullptr) holder->Release();
  if (plainHolder != nullptr) plainHolder->Release();
  if (root != nullptr) root->Release();
  // The store's own hold: the block goes now, or with the last element still held elsewhere.
  if (elementBlock != nullptr) elementBlock->LetGo();
}

kel_model::Rare& KELModel::Store::RareFor(std::uint32_t index) {
  kel_model::Rare& entry = rare[index];
  // The mark is set together with handing out the entry, so the record alone tells that the
  // element has rare fields. Callers get a writable entry and fill it themselves.
  records[index].flags |= kel_model::kHasRare;
  return entry;
}

const KELModelFaults& KELModel::Store::FaultsOf(std::uint32_t index) const {
  // One shared default object serves the elements without rare fields, so a reference can be
  // returned without making an entry for them.
  static const KELModelFaults kNone;
  const kel_model::Rare* entry = RareOf(index);
  return entry != nullptr ? entry->faults : kNone;
}

// ---- operation names ------------------------------------------------------------------------

const char* KELModelOpName(KELModelOp op) {
  switch (op) {
    case KELModelOp::GetAliasName: return "GetAliasName";
    case KELModelOp::GetFeatureName: return "GetFeatureName";
    case KELModelOp::GetParentFeature: return "GetParentFeature";
    case KELModelOp::GetFeatureHolder: return "GetFeatureHolder";
    case KELModelOp::GetPointingElements: return "GetPointingElements";
    case KELModelOp::ComputeRemovalSet: return "ComputeRemovalSet";
    case KELModelOp::RemoveSet: return "RemoveSet";
    case KELModelOp::LifeCycleRemove: return "LifeCycleRemove";
    case KELModelOp::BuildPathElement: return "BuildPathElement";
    // kCount is the number of operations and not one of them, so it shares the "?" answer with
    // values outside the enumeration. With no default case, a compiler that warns about unhandled
    // enumerators points out an operation added without a name.
    case KELModelOp::kCount: break;
  }
  return "?";
}

// ---- creation -------------------------------------------------------------------------------

KELModel::KELModel(std::shared_ptr<Store> store) : store_(std::move(store)) {}

KELModel::~KELModel() = default;

void KELModelCompactAppender::Append(KELModelElementDesc& element) {
  using namespace kel_model;
  // The id is moved out, so the description has none from here on; callers needing it for a
  // message read it from `ids`. Each call adds exactly one entry to `ids`, `classOf` and
  // `records`, which keeps the three aligned by element index.
  desc_.ids.push_back(std::move(element.id));
  // A run of elements of one class is settled by a single comparison with the last class used,
  // without touching the hash table. The empty test comes first because `lastClass_` is 0 before
  // any class exists. It also indexes `classNames`, so after emptying the description Clear must
  // be called before the next Append.
  if (desc_.classNames.empty() || element.className != desc_.classNames[lastClass_]) {
    const auto found = classIndex_.find(element.className);
    if (found != classIndex_.end()) {
      lastClass_ = found->second;
    } else {
      lastClass_ = static_cast<std::uint32_t>(desc_.classNames.size());
      classIndex_.emplace(element.className, lastClass_);
      desc_.classNames.push_back(element.className);
    }
  }
  desc_.classOf.push_back(lastClass_);
  const auto keep = [this](const std::string& text) {
    // The offset is read before the text is appended. With "ab" already in `names`, the alias
    // "xyz" gets offset 2 and length 3, and `names` becomes "abxyz".
    const TextSpan span{static_cast<std::uint32_t>(desc_.names.size()), static_cast<std::uint32_t>(text.size())};
    desc_.names += text;
    return span;
  };
  Record record;
  // An alias that is present but empty still sets the flag, with a span of length 0. The flag, not
  // the length, separates an empty alias from none at all.
  if (element.alias) {
    record.alias = keep(*element.alias);
    record.flags |= kHasAlias;
  }
  if (element.featureName) {
    record.feature = keep(*element.featureName);
    record.flags |= kHasFeature;
  }
  if (element.visible) record.flags |= kVisible;
  if (element.buildPath) record.flags |= kBuildPath;
  if (element.attrAccess) record.flags |= kAttrAccess;
  if (element.lifeCycle) record.flags |= kLifeCycle;
  desc_.records.push_back(record);
}

// Descriptions are taken into the compact form here, with the checks whose messages name the
// elements by id: ids present and unique, every id an element names in the model. The compact
// creation then does the rest, with the id table made here.
std::unique_ptr<KELModel> KELModel::Create(std::string name,
                                           std::vector<KELModelElementDesc> elements) {
  using namespace kel_model;
  // Indices are given out as int and parents are stored as signed 32-bit values with -1 for none,
  // so the count has to stay below INT_MAX for the later casts to hold.
  if (elements.size() >= static_cast<std::size_t>(INT_MAX)) {
    throw KELModelError("", "the model has too many elements (" +
                                std::to_string(elements.size()) + ")");
  }
  const std::size_t n = elements.size();
  KELModelCompactDesc compact;
  compact.name = std::move(name);

  // The text, sized once: every alias and feature name.
  std::size_t textSize = 0;
  for (const KELModelElementDesc& desc : elements) {
    textSize += (desc.alias ? desc.alias->size() : 0) + (desc.featureName ? desc.featureName->size() : 0);
  }
  // The total is checked before anything is appended, since the appender narrows offsets and
  // lengths to 32 bits without looking.
  if (textSize > UINT32_MAX) {
    throw KELModelError("", "the names of the model take more than 4 GiB");
  }
  compact.names.reserve(textSize);

  // Records and ids, present and unique; class names once each.
  compact.records.reserve(n);
  compact.ids.reserve(n);
  compact.classOf.reserve(n);
  IdTable ids;
  ids.Init(n);
  KELModelCompactAppender appender(compact);
  for (std::size_t i = 0; i < n; ++i) {
    KELModelElementDesc& desc = elements[i];
    if (desc.id.empty()) {
      throw KELModelError("", "element at index " + std::to_string(i) + ": empty id");
    }
    appender.Append(desc);
    // The id goes into the table after Append because the table compares through `compact.ids`,
    // where entry i must exist by then. A result of 0 or more is the index of the element that
    // already has this id.
    const int earlier = ids.Insert(compact.ids, static_cast<std::uint32_t>(i));
    if (earlier >= 0) {
      Refuse(compact.ids[i], "id already used by the element at index " + std::to_string(earlier) +
                                 " (repeated at index " + std::to_string(i) + ")");
    }
  }

  // Every id an element names is in the model; the names are resolved on the way, the rare
  // fields kept aside, and each description's strings released once taken in.
  compact.links.parent.assign(n, -1);
  compact.links.linkBegin.assign(n + 1, 0);
  std::size_t linkCount = 0;
  for (const KELModelElementDesc& desc : elements) linkCount += desc.pointsAt.size();
  compact.links.links.reserve(linkCount);
  // Names are resolved in a second pass, when the table holds all the ids, so an element may name
  // one described after it. Refuse does not return, so the index is not negative when it is cast.
  auto require = [&](std::size_t i, const char* field, const std::string& id) {
    const int found = ids.Find(compact.ids, id);
    if (found < 0) Refuse(compact.ids[i], std::string(field) + " " + Quoted(id) + " is not in the model");
    return static_cast<std::uint32_t>(found);
  };
  for (std::size_t i = 0; i < n; ++i) {
    KELModelElementDesc& desc = elements[i];
    if (!desc.parent.empty()) compact.links.parent[i] = static_cast<std::int32_t>(require(i, "parent", desc.parent));
    compact.links.linkBegin[i] = static_cast<std::uint32_t>(compact.links.links.size());
    for (const std::string& id : desc.pointsAt) compact.links.links.push_back(require(i, "pointsAt", id));
    Rare rare;
    for (const std::string& id : desc.removesWith) rare.removesWith.push_back(require(i, "removesWith", id));
    for (const std::string& id : desc.deleteAfter) rare.deleteAfter.push_back(require(i, "deleteAfter", id));
    // Most elements add nothing here. As i only grows, the entries come out in strictly increasing
    // element order, which Assemble insists on.
    if (!rare.removesWith.empty() || !rare.deleteAfter.empty() || !DefaultFaults(desc.faults)) {
      rare.faults = std::move(desc.faults);
      compact.rare.emplace_back(static_cast<std::uint32_t>(i), std::move(rare));
    }
    // Assigning a fresh description lets go of this element's remaining strings and lists right
    // away, so the peak memory does not hold both forms of the whole model.
    desc = KELModelElementDesc();
  }
  // The closing entry gives the last element an end as well: the links of any i run from
  // `linkBegin[i]` to `linkBegin[i + 1]` with no special case.
  compact.links.linkBegin[n] = static_cast<std::uint32_t>(compact.links.links.size());
  std::vector<KELModelElementDesc>().swap(elements);
  return Assemble(std::move(compact), &ids);
}

std::unique_ptr<KELModel> KELModel::Create(KELModelCompactDesc&& desc) {
  // Without a table of checked ids, Assemble tests the ids for empty and repeated ones and builds
  // the table itself.
  return Assemble(std::move(desc), nullptr);
}

std::unique_ptr<KELModel> KELModel::Assemble(KELModelCompactDesc&& desc, kel_model::IdTable* checkedIds) {
  using namespace kel_model;
  // All sizes and indices are checked before the store is made, because the steps after that index
  // the arrays without further tests. A fault in the parts therefore leaves nothing built.
  const std::size_t n = desc.ids.size();
  if (n >= static_cast<std::size_t>(INT_MAX)) {
    throw KELModelError("", "the model has too many elements (" + std::to_string(n) + ")");
  }
  // The parts fit together: sizes, indices and spans in range.
  const auto bad = [](const char* what) {
    throw KELModelError("", std::string("compact description: ") + what);
  };
  if (desc.classOf.size() != n || desc.records.size() != n || desc.links.parent.size() != n ||
      desc.links.linkBegin.size() != n + 1) {
    bad("wrong size");
  }
  if (desc.names.size() > UINT32_MAX) bad("names larger than 4 GiB");
  for (std::size_t i = 0; i < n; ++i) {
    if (desc.classOf[i] >= desc.classNames.size()) bad("class out of range");
    const Record& record = desc.records[i];
    for (const TextSpan& span : {record.alias, record.feature}) {
      // The sum is made in 64 bits. In 32 bits an offset of 4,294,967,295 with a length of 2 would
      // wrap round to 1 and pass as in range.
      if (std::uint64_t{span.offset} + span.length > desc.names.size()) bad("name out of range");
    }
  }
  for (const std::int32_t p : desc.links.parent) {
    if (p < -1 || p >= static_cast<std::int32_t>(n)) bad("parent out of range");
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (desc.links.linkBegin[i] > desc.links.linkBegin[i + 1]) bad("links out of order");
  }
  // Together with the non-decreasing order just checked, a first entry of 0 and a last one equal
  // to the link count put every slice within `links`. For example {0, 2, 2, 3} with 3 links gives
  // the middle element none. In a model without elements both tests look at the same single entry.
  if (desc.links.linkBegin[0] != 0 || desc.links.linkBegin[n] != desc.links.links.size()) {
    bad("links out of range");
  }
  for (const std::uint32_t link : desc.links.links) {
    if (link >= n) bad("link out of range");
  }
  for (std::size_t r = 0; r < desc.rare.size(); ++r) {
    const auto& entry = desc.rare[r];
    // Strictly increasing order also rules out two entries for one element, of which the later
    // would overwrite the earlier when they are moved into the store.
    if (entry.first >= n || (r > 0 && entry.first <= desc.rare[r - 1].first)) bad("rare fields out of order");
    for (const std::uint32_t other : entry.second.removesWith) {
      if (other >= n) bad("removesWith out of range");
    }
    for (const std::uint32_t other : entry.second.deleteAfter) {
      if (other >= n) bad("deleteAfter out of range");
    }
  }

  auto store = std::make_shared<Store>();
  store->name = std::move(desc.name);
  {
    // The ids into one text, each string given back as soon as it is copied.
    std::size_t idBytes = 0;
    for (const std::string& id : desc.ids) idBytes += id.size();
    // The sum is tested before the offsets are narrowed to 32 bits in the loop below.
    if (idBytes > UINT32_MAX) throw KELModelError("", "the ids of the model take more than 4 GiB");
    kel_model::IdText& ids = store->idText;
    ids.text.reserve(idBytes);
    ids.begin.reserve(n + 1);
    for (std::string& id : desc.ids) {
      ids.begin.push_back(static_cast<std::uint32_t>(ids.text.size()));
      ids.text += id;
      std::string().swap(id);
    }
    // A closing offset, as for the links: the ids "a" and "bcd" become the text "abcd" with
    // `begin` {0, 1, 4}, so an id's length is the difference of two neighbours.
    ids.begin.push_back(static_cast<std::uint32_t>(ids.text.size()));
    std::vector<std::string>().swap(desc.ids);
  }
  store->text = std::move(desc.names);
  store->records = std::move(desc.records);
  // The table made by Create was filled from the same ids in the same order, so its indices also
  // fit the joined text and the checks need not run again.
  if (checkedIds != nullptr) {
    store->ids = std::move(*checkedIds);
  } else {
    store->ids.Init(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (store->idText[i].empty()) {
        throw KELModelError("", "element at index " + std::to_string(i) + ": empty id");
      }
      const int earlier = store->ids.Insert(store->idText, static_cast<std::uint32_t>(i));
      if (earlier >= 0) {
        Refuse(std::string(store->idText[i]), "id already used by the element at index " + std::to_string(earlier) +
                                     " (repeated at index " + std::to_string(i) + ")");
      }
    }
  }

  // The components; the store gives back whatever was made if a step fails.
  std::vector<const std::string*>& classes = store->classes;
  classes.reserve(desc.classNames.size());
  // The store keeps pointers to the interned strings, not to those of the description, so
  // `classNames` can be released straight after.
  for (const std::string& className : desc.classNames) classes.push_back(&InternClassName(className));
  std::vector<std::string>().swap(desc.classNames);
  // Nearly every model has a few classes, and each element keeps its own; a model with more than
  // an element can tell apart keeps them all in the store.
  const bool classesInStore = classes.size() > kElementClassSlots;
  if (n != 0) store->elementBlock = kel_model::ElementBlock::Make(n);
  for (std::size_t i = 0; i < n; ++i) {
    Record& record = store->records[i];
    // The mark is cleared whatever the description says, since it may claim rare fields for an
    // element that has no entry. RareFor sets it again below for the elements that do.
    record.flags = static_cast<std::uint8_t>(record.flags & ~kHasRare);  // the store's own mark
    unsigned offers = 0;
    if ((record.flags & kHasAlias) != 0) offers |= 1u << kAliasPart;
    if ((record.flags & kHasFeature) != 0) offers |= 1u << kSpecPart;
    if ((record.flags & kAttrAccess) != 0) offers |= 1u << kAttrPart;
    if ((record.flags & kBuildPath) != 0) offers |= 1u << kBuildPart;
    if ((record.flags & kLifeCycle) != 0) offers |= 1u << kLifePart;
    ::new (store->elementBlock->Slot(i))
        KELModelElement(store.get(), static_cast<std::uint32_t>(i),
                        classesInStore ? kClassInStore : static_cast<std::uint16_t>(desc.classOf[i]), offers);
    store->elementBlock->Hold();  // the element's, given back with its slot
    // The count rises only once the element is fully constructed. The store's destructor goes by
    // it, so when a later step throws, it touches no slot that was never filled.
    ++store->madeElements;
  }
  // The class index lives in one place: in the store when there are more classes than an element's
  // own field can tell apart, otherwise in the elements, and then the array is freed.
  if (classesInStore) {
    store->classOf = std::move(desc.classOf);
  } else {
    std::vector<std::uint32_t>().swap(desc.classOf);
  }
  for (auto& entry : desc.rare) {
    Rare& rare = entry.second;
    // A compact description may bring entries with nothing in them; skipping these leaves the
    // element unmarked, as if it had not been listed.
    if (rare.removesWith.empty() && rare.deleteAfter.empty() && DefaultFaults(rare.faults)) continue;
    // This has to be read before the next line moves the entry away, as `raiseOn` goes with it.
    if (!rare.faults.raiseOn.empty()) store->raiseOnPossible = true;
    store->RareFor(entry.first) = std::move(rare);
  }
  std::vector<std::pair<std::uint32_t, Rare>>().swap(desc.rare);
  // The parents must be in the store before the cycle check, because RefuseCycle reads them and
  // the ids from there for its message.
  store->parent = std::move(desc.links.parent);
  store->linkBegin = std::move(desc.links.linkBegin);
  store->links = std::move(desc.links.links);

  // No parent cycle: each walk up stops at a top element or at an element already cleared; it
  // meets its own trail only on a cycle. Every element is walked over at most twice.
  {
    constexpr std::int32_t kUnseen = -1;
    constexpr std::int32_t kCleared = -2;
    std::vector<std::int32_t> trail(n, kUnseen);
    for (std::size_t s = 0; s < n; ++s) {
      if (trail[s] != kUnseen) continue;
      const auto walk = static_cast<std::int32_t>(s);
      std::int32_t i = walk;
      while (i >= 0 && trail[static_cast<std::size_t>(i)] == kUnseen) {
        trail[static_cast<std::size_t>(i)] = walk;
        i = store->parent[static_cast<std::size_t>(i)];
      }
      // Earlier walks have turned their marks into kCleared, so a mark equal to `walk` means this
      // walk was here before. With parents {1, 2, 1}, walk 0 marks 0, 1 and 2 and meets 1 again:
      // element 1 is passed on, which is on the cycle, while 0 only leads into it.
      if (i >= 0 && trail[static_cast<std::size_t>(i)] == walk) RefuseCycle(*store, i);
      // The second climb follows the same links and marks the trail as cleared, so later walks
      // stop at its first element instead of climbing to the top again. That keeps the check
      // linear for deep trees.
      for (i = walk; i >= 0 && trail[static_cast<std::size_t>(i)] == walk;
           i = store->parent[static_cast<std::size_t>(i)]) {
        trail[static_cast<std::size_t>(i)] = kCleared;
      }
    }
  }

  // Children and pointing elements, each as one array sliced per element.
  store->childBegin.assign(n + 1, 0);
  // Each child is counted one place after its parent, so the running sum turns counts into
  // starting offsets. Parents {-1, 0, 0, 1} count as {0, 2, 1, 0, 0} and sum to {0, 2, 3, 3, 3}:
  // element 0 owns places 0 and 1, element 1 owns place 2.
  for (std::size_t i = 0; i < n; ++i) {
    if (store->parent[i] >= 0) ++store->childBegin[static_cast<std::size_t>(store->parent[i]) + 1];
  }
  for (std::size_t i = 0; i < n; ++i) store->childBegin[i + 1] += store->childBegin[i];
  store->children.resize(store->childBegin[n]);
  {
    // `fill` holds the next free place of each parent, a copy so that `childBegin` stays intact.
    // Going through the elements in ascending order lists children in the order of description.
    std::vector<std::uint32_t> fill(store->childBegin.begin(), store->childBegin.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (store->parent[i] >= 0) {
        store->children[fill[static_cast<std::size_t>(store->parent[i])]++] =
            static_cast<std::uint32_t>(i);
      }
    }
  }
  {
    // An element pointing twice at the same target is listed once there: its links to one
    // target are met one after the other, so remembering the last source per target suffices.
    const std::vector<std::uint32_t>& linkBegin = store->linkBegin;
    const std::vector<std::uint32_t>& links = store->links;
    std::vector<std::int32_t> lastSource(n, -1);
    store->pointingBegin.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::uint32_t k = linkBegin[i]; k < linkBegin[i + 1]; ++k) {
        const std::uint32_t target = links[k];
        if (lastSource[target] == static_cast<std::int32_t>(i)) continue;
        lastSource[target] = static_cast<std::int32_t>(i);
        ++store->pointingBegin[target + 1];
      }
    }
    for (std::size_t i = 0; i < n; ++i) store->pointingBegin[i + 1] += store->pointingBegin[i];
    store->pointing.resize(store->pointingBegin[n]);
    std::vector<std::uint32_t> fill(store->pointingBegin.begin(), store->pointingBegin.end() - 1);
    // Without this reset a target with a single source would still remember it from the counting
    // pass, be taken for a repeat and keep 0 in its slot.
    std::fill(lastSource.begin(), lastSource.end(), -1);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::uint32_t k = linkBegin[i]; k < linkBegin[i + 1]; ++k) {
        const std::uint32_t target = links[k];
        // This pass must skip exactly the repeats the counting pass skipped; writing one more
        // would run into the next target's slice. If element 0 links to 2 twice and element 1
        // once, two places are counted and the slice of 2 becomes {0, 1}.
        if (lastSource[target] == static_cast<std::int32_t>(i)) continue;
        lastSource[target] = static_cast<std::int32_t>(i);
        store->pointing[fill[target]++] = static_cast<std::uint32_t>(i);
      }
    }
  }
  store->removed.assign(n, 0);

  // Each object is stored as soon as it is made, so if a later one throws, the store's destructor
  // releases those already there.
  store->holder = new KELModelHolder(store.get());
  store->plainHolder = new KELModelPlainHolder;
  store->root = new KELModelRoot(store->name);
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<KELModel>(new KELModel(std::move(store)));
}

// ---- queries --------------------------------------------------------------------------------

const std::string& KELModel::Name() const { return store_->name; }

int KELModel::Size() const { return static_cast<int>(store_->records.size()); }

int KELModel::IndexOf(const std::string& id) const { return store_->ids.Find(store_->idText, id); }

KELModelElementDesc KELModel::Desc(int index) const {
  if (index < 0 || index >= Size()) {
    throw std::out_of_range("no element at index " + std::to_string(index) + " in the model");
  }
  using namespace kel_model;
  const Store& store = *store_;
  const auto i = static_cast<std::uint32_t>(index);
  const Record& record = store.records[i];
  KELModelElementDesc desc;
  desc.id = std::string(store.Id(i));
  desc.className = store.Element(i)->ClassName();
  if (store.Has(i, kHasAlias)) desc.alias = std::string(store.Text(record.alias));
  if (store.Has(i, kHasFeature)) desc.featureName = std::string(store.Text(record.feature));
  // Parent and links are read as described, without regard to removals; RemainingElements is where
  // names of removed elements are taken out.
  if (store.parent[i] >= 0) desc.parent = std::string(store.Id(static_cast<std::uint32_t>(store.parent[i])));
  for (std::uint32_t k = store.linkBegin[i]; k < store.linkBegin[i + 1]; ++k) {
    desc.pointsAt.emplace_back(store.Id(store.links[k]));
  }
  // An element without rare fields leaves the lists empty and the knobs at their defaults in the
  // copy.
  if (const Rare* entry = store.RareOf(i)) {
    for (std::uint32_t other : entry->removesWith) desc.removesWith.emplace_back(store.Id(other));
    for (std::uint32_t other : entry->deleteAfter) desc.deleteAfter.emplace_back(store.Id(other));
    desc.faults = entry->faults;
  }
  desc.visible = store.Has(i, kVisible);
  desc.buildPath = store.Has(i, kBuildPath);
  desc.attrAccess = store.Has(i, kAttrAccess);
  desc.lifeCycle = store.Has(i, kLifeCycle);
  return desc;
}

const std::string& KELModel::Id(int index) const {
  if (index < 0 || index >= Size()) {
    throw std::out_of_range("no element at index " + std::to_string(index) + " in the model");
  }
  return store_->IdString(static_cast<std::uint32_t>(index));
}

std::string_view KELModel::IdView(int index) const {
  if (index < 0 || index >= Size()) {
    throw std::out_of_range("no element at index " + std::to_string(index) + " in the model");
  }
  // The ids stand in the text without separators, so the view is not null-terminated: the next id
  // follows directly.
  return store_->Id(static_cast<std::uint32_t>(index));
}

const std::string& KELModel::ClassName(int index) const {
  if (index < 0 || index >= Size()) {
    throw std::out_of_range("no element at index " + std::to_string(index) + " in the model");
  }
  return store_->Element(static_cast<std::size_t>(index))->ClassName();
}

KELBaseUnknown_var KELModel::Element(int index) const {
  // The -1 that IndexOf gives for an unknown id ends here too, which is how the overload taking an
  // id comes to return a null handle.
  if (index < 0 || index >= Size()) return KELBaseUnknown_var();
  return KELBaseUnknown_var(store_->Element(static_cast<std::size_t>(index)));
}

KELBaseUnknown_var KELModel::Element(const std::string& id) const { return Element(IndexOf(id)); }

int KELModel::IndexOfElement(const KELBaseUnknown_var& element) const {
  return store_->IndexOfComponent(element.Get());
}

std::string KELModel::IdOf(const KELBaseUnknown_var& element) const {
  const std::int32_t index = store_->IndexOfComponent(element.Get());
  // The empty answer cannot be mistaken for an element's id, as creation refuses empty ids.
  return index >= 0 ? std::string(store_->Id(static_cast<std::uint32_t>(index))) : std::string();
}

bool KELModel::Contains(int index) const {
  return index >= 0 && index < Size() && store_->InModel(static_cast<std::uint32_t>(index));
}

bool KELModel::Contains(const std::string& id) const { return Contains(IndexOf(id)); }

void KELModel::Prefetch(int index) const noexcept {
  if (index < 0 || index >= Size()) return;
  const auto i = static_cast<std::size_t>(index);
  __builtin_prefetch(store_->Element(i));
  __builtin_prefetch(&store_->records[i]);
}

void KELModel::PrefetchAncestry(int index, int step) const noexcept {
  if (index < 0 || index >= Size() || step < 0) return;
  const Store& store = *store_;
  auto at = static_cast<std::size_t>(index);
  // For c under b under a, step 0 skips the loop and fetches the links of c. Step 2 climbs from c
  // to b, fetches the component and texts of b, then climbs to a and fetches its links.
  for (int level = 0; level < step; ++level) {
    if (level + 1 == step) {
      // The level below the one reached: its record and links came in with the step before.
      __builtin_prefetch(store.Element(at));
      const kel_model::Record& record = store.records[at];
      __builtin_prefetch(store.text.data() + record.feature.offset);
      __builtin_prefetch(store.text.data() + record.alias.offset);
      __builtin_prefetch(store.idText.text.data() + store.idText.begin[at]);
    }
    const std::int32_t p = store.parent[at];
    // Steps beyond the top end here without a fetch of their own. The top element's component and
    // names are still fetched, by the step that would climb one level past it, because that
    // happens before this test.
    if (p < 0) return;
    at = static_cast<std::size_t>(p);
  }
  __builtin_prefetch(&store.parent[at]);
  __builtin_prefetch(&store.records[at]);
  __builtin_prefetch(&store.removed[at]);
  __builtin_prefetch(&store.idText.begin[at]);
}

int KELModel::ContainedCount() const {
  return static_cast<int>(std::count(store_->removed.begin(), store_->removed.end(), 0));
}

KELListValKELBaseUnknown_var KELModel::VisibleElements() const {
  KELListValKELBaseUnknown_var visibles;
  const Store& store = *store_;
  const auto n = static_cast<std::uint32_t>(store.records.size());
  // Each visible element's count is taken in turn: fetching the element a few visible ones ahead
  // overlaps their cache misses, which on a large model are most of the time this takes.
  constexpr std::uint32_t kAhead = 16;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The look-ahead does not ask whether the element was removed; for a removed one the fetch is
    // merely wasted. The bound keeps the last 16 rounds from reading past the records.
    if (i + kAhead < n && store.Has(i + kAhead, kel_model::kVisible)) __builtin_prefetch(store.Element(i + kAhead));
    if (store.Has(i, kel_model::kVisible) && store.removed[i] == 0) {
      visibles.Append(KELBaseUnknown_var(store.Element(i)));
    }
  }
  return visibles;
}

KELPathElement* KELModel::NewContextPath() const { return new KELPathElement(store_->root); }

KELModelFaults& KELModel::Faults(int index) {
  if (index < 0 || index >= Size()) {
    throw std::out_of_range("no element at index " + std::to_string(index) + " in the model");
  }
  // The caller may set raiseOn through the reference from now on.
  store_->raiseOnPossible = true;
  // Asking for the knobs creates the element's rare fields if it had none, even when the caller
  // changes nothing. Reading them through Desc does not.
  return store_->RareFor(static_cast<std::uint32_t>(index)).faults;
}

KELModelFaults& KELModel::Faults(const std::string& id) {
  const int index = IndexOf(id);
  if (index < 0) throw std::out_of_range("no element " + Quoted(id) + " in the model");
  return Faults(index);
}

HRESULT KELModel::AttachCheckerInfos(int index, KELIX9X8CheckerInfos* adoptedInfos) {
  if (index < 0 || index >= Size() || adoptedInfos == nullptr) return E_INVALIDARG;
  return store_->Element(static_cast<std::size_t>(index))->AdoptCheckerInfos(adoptedInfos)
             ? S_OK
             : E_INVALIDARG;
}

HRESULT KELModel::AttachCheckerInfos(const std::string& id, KELIX9X8CheckerInfos* adoptedInfos) {
  return AttachCheckerInfos(IndexOf(id), adoptedInfos);
}

long KELModel::CallCount(KELModelOp op) const {
  const auto slot = static_cast<std::size_t>(op);
  // kCount, or a value cast from outside the enumeration, falls beyond the array and reads as 0
  // calls.
  return slot < store_->calls.size() ? store_->calls[slot] : 0;
}

void KELModel::ResetCallCounts() { store_->calls.fill(0); }

std::vector<KELModelElementDesc> KELModel::RemainingElements() const {
  const Store& store = *store_;
  const auto gone = [&store](const std::string& id) {
    const int index = store.ids.Find(store.idText, id);
    // An id the table does not know counts as gone as well, so nothing unresolved stays in the
    // lists.
    return index < 0 || store.removed[static_cast<std::size_t>(index)] != 0;
  };
  const auto clean = [&gone](std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    kept.reserve(ids.size());
    for (std::string& id : ids) {
      // The test comes before the move, as a moved-from id could no longer be looked up. The kept
      // ids stay in their order.
      if (!gone(id)) kept.push_back(std::move(id));
    }
    ids = std::move(kept);
  };
  std::vector<KELModelElementDesc> remaining;
  for (std::size_t i = 0; i < store.records.size(); ++i) {
    if (store.removed[i] != 0) continue;
    KELModelElementDesc desc = Desc(static_cast<int>(i));
    // A child that outlives its parent becomes a top element and is not handed to the grandparent:
    // with c under b under a and only b removed, both a and c are top elements. As the lists are
    // cleaned too, the result names only elements it contains and can be given to Create again.
    if (!desc.parent.empty() && gone(desc.parent)) desc.parent.clear();
    clean(desc.pointsAt);
    clean(desc.removesWith);
    clean(desc.deleteAfter);
    remaining.push_back(std::move(desc));
  }
  return remaining;
}
