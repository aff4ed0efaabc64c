/*
 * Builds the components that the object-model tests work on, with helpers for letter patterns and
 * temporary files. An element makes the requested parts in its constructor, attaches each to
 * itself as the outer object, passes queries for their interfaces on to them and deletes them in
 * its destructor. The pool owns 26 probes and translates between letters and components by
 * position, so a list can be written and checked as text. Destroyed parts of all elements add up
 * in one static counter.
 */
#include "KELPlatformTestComponents.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace kel_platform_test {

// The three texts must stay different, because QueryInterface tells interfaces apart by comparing
// these ids.
const IID IID_KELITestA = {"KELITestA"};
const IID IID_KELITestB = {"KELITestB"};
const IID IID_KELITestMissing = {"KELITestMissing"};

namespace {

class PartA : public KELITestA {
 public:
  ~PartA() override { ++TestElement::partsDestroyed; }
  // PartB answers 2 and DirectA 10, so the number shows which implementation a cast has reached.
  int Which() const override { return 1; }
};

class PartB : public KELITestB {
 public:
  ~PartB() override { ++TestElement::partsDestroyed; }
  int Which() const override { return 2; }
};

class PartAlias : public KELIAlias {
 public:
  explicit PartAlias(std::string alias) : alias_(std::move(alias)) {}
  ~PartAlias() override { ++TestElement::partsDestroyed; }
  KELUnicodeString GetAliasName() override { return KELUnicodeString(alias_); }

 private:
  std::string alias_;
};

template <class Part>
Part* Attached(Part* part, KELBaseUnknown* outer) {
  // Until the pointer is returned and stored, no element owns the part, so it is deleted here
  // before the throw.
  if (KELAggregation::Attach(part, outer) != S_OK) {
    delete part;
    throw std::logic_error("test element: a part could not be attached");
  }
  return part;
}

}  // namespace

TestElement::TestElement(Offers offers, std::string alias) {
  // A part that was not asked for stays null, and QueryInterface takes null as not offered.
  if (offers.a) a_ = Attached(new PartA, this);
  if (offers.b) b_ = Attached(new PartB, this);
  if (offers.alias) alias_ = Attached(new PartAlias(std::move(alias)), this);
}

TestElement::~TestElement() {
  // Parts go by plain delete, not by Release, since the element is their sole owner. Deleting a
  // null part does nothing.
  delete a_;
  delete b_;
  delete alias_;
}

HRESULT TestElement::QueryInterface(const IID& iid, void** out) {
  // Counted before the argument check, so a call with a null out adds to the count as well.
  ++queries;
  if (out == nullptr) return E_INVALIDARG;
  if (a_ != nullptr && iid == KELITestA::ClassId()) return a_->QueryInterface(iid, out);
  if (b_ != nullptr && iid == KELITestB::ClassId()) return b_->QueryInterface(iid, out);
  if (alias_ != nullptr && iid == KELIAlias::ClassId()) return alias_->QueryInterface(iid, out);
  // Reached for ids that belong to no part and also for those of parts this element does not
  // offer.
  return KELBaseUnknown::QueryInterface(iid, out);
}

KELBaseUnknown_var NewElement(TestElement::Offers offers, std::string alias) {
  return KELBaseUnknown_var(KELAdoptRef, new TestElement(offers, std::move(alias)));
}

TestElement* ElementOf(const KELBaseUnknown_var& handle) {
  // The cast is unchecked, so the handle must hold a TestElement or nothing.
  return static_cast<TestElement*>(handle.Get());
}

ProbePool::ProbePool() {
  // Tag, index and letter agree: probe 0 is 'a' and probe 25 is 'z'. Each handle adopts the one
  // reference its new probe starts with.
  for (int i = 0; i < 26; ++i) probes_.emplace_back(KELAdoptRef, new Probe(i));
}

KELBaseUnknown_var ProbePool::Handle(char letter) const { return KELBaseUnknown_var(Get(letter)); }

KELBaseUnknown* ProbePool::Get(char letter) const {
  if (letter == '.') return nullptr;
  if (letter < 'a' || letter > 'z') throw std::invalid_argument("probe pool: letter a to z or .");
  return probes_[static_cast<std::size_t>(letter - 'a')].Get();
}

KELListValKELBaseUnknown_var ProbePool::List(const std::string& pattern) const {
  KELListValKELBaseUnknown_var list;
  for (char c : pattern) list.Append(Handle(c));
  return list;
}

char ProbePool::LetterOf(const KELBaseUnknown* component) const {
  if (component == nullptr) return '.';
  for (std::size_t i = 0; i < probes_.size(); ++i) {
    // Compares addresses, so it finds the very object and not one with an equal tag; index 2 gives
    // 'c'.
    if (probes_[i].Get() == component) return static_cast<char>('a' + i);
  }
  return '?';
}

std::string ProbePool::Pattern(const KELListValKELBaseUnknown_var& list) const {
  std::string pattern;
  // Lists are numbered from 1. A null handle adds a '.', so a list made from "ab.a" gives "ab.a"
  // again.
  for (int i = 1; i <= list.Size(); ++i) pattern += LetterOf(list[i].Get());
  return pattern;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kel-platform-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so it needs a writable string,
  // and that string then holds the real path.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = templ;
}

TempDir::~TempDir() {
  // Takes the error of a failed removal, which would otherwise be thrown out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string TempDir::Read(const std::string& name) const {
  // A file that cannot be opened gives an empty string, just like an empty file.
  std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace kel_platform_test
