#ifndef KELPathElement_H
#define KELPathElement_H

#include <cstddef>
#include <vector>

#include "KELBaseUnknown_var.h"

// KELPathElement: a chain of objects from a top element down to a last element; an empty path
// holds none. A path is a component: made on the heap it carries one reference for its creator
// and goes with its last Release; held by value (local and output paths) it ends with its scope.
//
// Each path has a walking position of its own: InitToTopElement puts it before the top element,
// and each NextChildElement gives the next object (borrowed: no reference handed over), then null.
// The path holds one reference on each of its objects.
class KELPLATFORM_API KELPathElement : public KELBaseUnknown {
 public:
  // A path of the one root object, retained; null gives an empty path.
  explicit KELPathElement(KELBaseUnknown* root = nullptr);
  // The same objects, with a walking position of its own (before the top element).
  KELPathElement(const KELPathElement& other);
  KELPathElement(KELPathElement&& other) noexcept;
  // The target holds the same objects as the source; its walking position is reset.
  KELPathElement& operator=(const KELPathElement& other);
  KELPathElement& operator=(KELPathElement&& other) noexcept;
  ~KELPathElement() override;

  // A new path on the heap with the same objects and a walking position of its own, carrying one
  // reference for the caller; null when no clone can be made. A model-service call.
  [[nodiscard]] virtual KELPathElement* Clone() const;
  // Puts the walking position before the top element. A model-service call.
  void InitToTopElement();
  // After InitToTopElement: the top element first, then each object below it, then null.
  // Borrowed. A model-service call.
  KELBaseUnknown* NextChildElement();

  // Adds an object (retained) below the last one; null adds nothing. Used by the services that
  // build paths.
  void AddChildElement(KELBaseUnknown* child) {
    if (child != nullptr) objects_.push_back(child);
  }
  // Makes room for `count` objects in all, so that a service that knows the length of the path it
  // builds adds them without the path growing on the way.
  void Reserve(int count);
  // Number of objects; the object at a position from 1 to GetSize() (borrowed), else null.
  int GetSize() const;
  KELBaseUnknown* GetItem(int position) const;

 private:
  // The objects of a path, top first, each with one reference held. The first kInPlace are held
  // inside the path itself (plain pointers, one reference each, only the first size() slots in
  // use), the rest in one heap block: a path of usual depth (a built path, its clone) allocates
  // nothing of its own, and moving one moves a few pointers. References are given back first to
  // last, as a vector of handles would.
  class Objects {
   public:
    static constexpr std::size_t kInPlace = 12;
    Objects() noexcept = default;
    Objects(const Objects& other);
    Objects(Objects&& other) noexcept;
    Objects& operator=(const Objects&) = delete;
    Objects& operator=(Objects&&) = delete;
    ~Objects() { clear(); }

    std::size_t size() const noexcept { return size_; }
    KELBaseUnknown* Get(std::size_t i) const noexcept {
      return i < kInPlace ? inPlace_[i] : beyond_[i - kInPlace].Get();
    }
    // Retains the object (not null).
    void push_back(KELBaseUnknown* object) {
      if (size_ < kInPlace) {
        object->AddRef();
        inPlace_[size_] = object;
      } else {
        beyond_.emplace_back(object);
      }
      ++size_;
    }
    void reserve(std::size_t count) {
      if (count > kInPlace) beyond_.reserve(count - kInPlace);
    }
    // Gives back every reference, first to last.
    void clear() noexcept;
    // Exchanges the contents; no count changes.
    void swap(Objects& other) noexcept;
    // Takes over the other's references; this one must be empty. The other is left empty.
    void take(Objects& other) noexcept;

   private:
    std::size_t InPlaceUsed() const noexcept { return size_ < kInPlace ? size_ : kInPlace; }
    std::vector<KELBaseUnknown_var> beyond_;
    std::size_t size_ = 0;
    KELBaseUnknown* inPlace_[kInPlace] = {};  // slots from size() on are unused
  };

  Objects objects_;
  std::size_t walk_;  // index of the next object NextChildElement gives
};

#endif
