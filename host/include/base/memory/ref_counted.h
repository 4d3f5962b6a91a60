// Reference counting as the host network library provides it.
//
// RefCountedBase keeps an intrusive count for objects that several owners
// share. The count starts at zero; each holder takes one reference with
// AddRef() and gives it back with Release(). Release() reports when the last
// reference has gone, and the holder that released it then destroys and
// deletes the object. scoped_refptr<T> is such a holder.
//
// Counting is not thread-safe: an object and all of its holders must stay on
// one thread. The constructor, destructor and counting functions are the
// host's and are resolved when the host loads the plug-in.

#ifndef HOST_INCLUDE_BASE_MEMORY_REF_COUNTED_H_
#define HOST_INCLUDE_BASE_MEMORY_REF_COUNTED_H_

#include <cstddef>
#include <utility>

namespace base {
namespace subtle {

class RefCountedBase {
 public:
  RefCountedBase(const RefCountedBase&) = delete;
  RefCountedBase& operator=(const RefCountedBase&) = delete;

  // Adds one reference.
  void AddRef() const;

  // Removes one reference. Returns true when none is left; the caller must
  // then destroy and delete the object. Releasing an object whose count is
  // already zero is a caller error.
  bool Release() const;

  // True while exactly one reference is held.
  bool HasOneRef() const;

  // True while at least one reference is held.
  bool HasAtLeastOneRef() const;

 protected:
  RefCountedBase();
  ~RefCountedBase();

 private:
  mutable int ref_count_;
};

}  // namespace subtle
}  // namespace base

// Holds one reference to a RefCountedBase-derived T, or nothing.
//
// Made from a non-null pointer or copied: one AddRef. Destroyed, reset or
// assigned over: one Release, and the object is deleted when that was its
// last reference. Moving transfers the reference without counting.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}  // NOLINT: implicit like a raw pointer.
  scoped_refptr(T* p) : ptr_(p) {   // NOLINT: implicit like a raw pointer.
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.ptr_) {}
  scoped_refptr(scoped_refptr&& other) noexcept : ptr_(other.ptr_) {
    other.ptr_ = nullptr;
  }
  ~scoped_refptr() { ReleaseHeld(); }

  scoped_refptr& operator=(scoped_refptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  // Gives back the reference held, if any; the holder is empty afterwards.
  void reset() { scoped_refptr().swap(*this); }

  void swap(scoped_refptr& other) noexcept { std::swap(ptr_, other.ptr_); }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  void ReleaseHeld() {
    if (ptr_ != nullptr && ptr_->Release()) delete ptr_;
    ptr_ = nullptr;
  }

  T* ptr_ = nullptr;
};

#endif  // HOST_INCLUDE_BASE_MEMORY_REF_COUNTED_H_
