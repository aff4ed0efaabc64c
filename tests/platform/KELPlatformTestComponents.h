#ifndef KELPlatformTestComponents_H
#define KELPlatformTestComponents_H

// Small components for the object-model tests: a probe that reports its destruction and its
// freeing, two test interfaces, and an element that offers them (and the platform's alias
// interface) as aggregated parts.

#include <string>
#include <vector>

#include "KELAggregation.h"
#include "KELBaseUnknown.h"
#include "KELBaseUnknown_var.h"
#include "KELIAlias.h"
#include "KELInterfaceOf.h"
#include "KELListValKELBaseUnknown_var.h"

namespace kel_platform_test {

// A plain component: its AddRef and Release are the base's, and it says so (lists share their
// handles on it). Counts destructions (heap or by value) and frees through its own class's
// operator delete (heap only), so a test can tell "destroyed" from "destroyed and freed".
class Probe : public KELBaseUnknown {
 public:
  Probe() noexcept { MarkCountedPlainly(); }
  explicit Probe(int tag) noexcept : tag_(tag) { MarkCountedPlainly(); }
  Probe(const Probe& other) noexcept : KELBaseUnknown(other), tag_(other.tag_) { MarkCountedPlainly(); }
  Probe& operator=(const Probe& other) noexcept {
    KELBaseUnknown::operator=(other);
    tag_ = other.tag_;
    return *this;
  }
  ~Probe() override { ++destroyed; }
  // Paired with the operator delete below, so that every new-expression of a Probe names the
  // allocation function of the same class as its deallocation function.
  static void* operator new(std::size_t size) { return KELBaseUnknown::operator new(size); }
  static void operator delete(void* p) noexcept {
    ++freed;
    KELBaseUnknown::operator delete(p);
  }
  int Tag() const { return tag_; }

  static inline int destroyed = 0;
  static inline int freed = 0;

 private:
  int tag_ = 0;
};

// A component that counts the calls of its AddRef and Release (as a caller's own component may).
class WatchedProbe : public KELBaseUnknown {
 public:
  ULONG AddRef() override {
    ++addRefs;
    return KELBaseUnknown::AddRef();
  }
  ULONG Release() override {
    ++releases;
    return KELBaseUnknown::Release();
  }
  int addRefs = 0;
  int releases = 0;
};

// A component holding a handle on another one, for "the last reference sits in the object being
// released" cases.
class Holder : public KELBaseUnknown {
 public:
  KELBaseUnknown_var held;
};

// Two test interfaces and one that no test component offers.
extern const IID IID_KELITestA;
extern const IID IID_KELITestB;
extern const IID IID_KELITestMissing;

class KELITestA : public KELInterfaceOf<KELITestA> {
 public:
  static const IID& ClassId() { return IID_KELITestA; }
  virtual int Which() const = 0;
};
class KELITestB : public KELInterfaceOf<KELITestB> {
 public:
  static const IID& ClassId() { return IID_KELITestB; }
  virtual int Which() const = 0;
};
class KELITestMissing : public KELInterfaceOf<KELITestMissing> {
 public:
  static const IID& ClassId() { return IID_KELITestMissing; }
};
using KELITestA_var = KELInterface_var<KELITestA>;
using KELITestB_var = KELInterface_var<KELITestB>;
using KELITestMissing_var = KELInterface_var<KELITestMissing>;

// A component that is interface A itself (not aggregated): its implementation is itself.
class DirectA : public KELITestA {
 public:
  int Which() const override { return 10; }
};

// An element offering, as aggregated parts, interface A, interface B and the platform's alias
// interface, each when asked for. It owns its parts and deletes them when it goes. It counts the
// interface queries it answers (every cast reaches it, also a cast started on one of its parts).
class TestElement : public KELBaseUnknown {
 public:
  struct Offers {
    bool a = false;
    bool b = false;
    bool alias = false;
  };
  explicit TestElement(Offers offers, std::string alias = "");
  ~TestElement() override;
  TestElement(const TestElement&) = delete;
  TestElement& operator=(const TestElement&) = delete;

  using KELBaseUnknown::QueryInterface;
  HRESULT QueryInterface(const IID& iid, void** out) override;

  // The parts, borrowed; null when not offered.
  KELITestA* A() const { return a_; }
  KELITestB* B() const { return b_; }
  KELIAlias* Alias() const { return alias_; }

  int queries = 0;

  static inline int partsDestroyed = 0;

 private:
  KELITestA* a_ = nullptr;
  KELITestB* b_ = nullptr;
  KELIAlias* alias_ = nullptr;
};

// New heap element, adopted by the returned handle (one reference: the handle's).
KELBaseUnknown_var NewElement(TestElement::Offers offers, std::string alias = "");
// The element a handle made by NewElement holds (borrowed).
TestElement* ElementOf(const KELBaseUnknown_var& handle);

// A pool of probes named by letters, and lists written as patterns: "ab.a" is a list of probe
// 'a', probe 'b', a null handle and probe 'a' again.
class ProbePool {
 public:
  ProbePool();
  KELBaseUnknown_var Handle(char letter) const;  // '.' gives a null handle
  KELBaseUnknown* Get(char letter) const;
  KELListValKELBaseUnknown_var List(const std::string& pattern) const;
  // The pattern of a list; '?' for a component that is not in the pool.
  std::string Pattern(const KELListValKELBaseUnknown_var& list) const;
  // The letter of a component, '.' for null, '?' when not in the pool.
  char LetterOf(const KELBaseUnknown* component) const;

 private:
  std::vector<KELBaseUnknown_var> probes_;  // 'a' to 'z'
};

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes a file below the directory (relative name, subdirectories made) and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kel_platform_test

#endif
