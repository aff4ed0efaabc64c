#ifndef KELPathElement_H
#define KELPathElement_H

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

  // Adds an object (retained) below the last one. Used by the services that build paths.
  void AddChildElement(KELBaseUnknown* child);
  // Makes room for `count` objects in all, so that a service that knows the length of the path it
  // builds adds them without the path growing on the way.
  void Reserve(int count);
  // Number of objects; the object at a position from 1 to GetSize() (borrowed), else null.
  int GetSize() const;
  KELBaseUnknown* GetItem(int position) const;

 private:
  std::vector<KELBaseUnknown_var> objects_;
  std::size_t walk_;  // index of the next object NextChildElement gives
};

#endif
