#include "base/memory/ref_counted.h"

#include <cassert>

#include "host_stand_in/platform_control.h"

namespace {

// A plain counter: nothing to destroy at exit, where objects may still go.
std::size_t live_ref_counted = 0;

}  // namespace

std::size_t host_stand_in::LiveRefCountedObjects() { return live_ref_counted; }

namespace base {
namespace subtle {

RefCountedBase::RefCountedBase() : ref_count_(0) { ++live_ref_counted; }

RefCountedBase::~RefCountedBase() {
  assert(ref_count_ == 0 && "destroyed while references are held");
  --live_ref_counted;
}

void RefCountedBase::AddRef() const { ++ref_count_; }

bool RefCountedBase::Release() const {
  assert(ref_count_ > 0 && "released more often than referenced");
  return --ref_count_ == 0;
}

bool RefCountedBase::HasOneRef() const { return ref_count_ == 1; }

bool RefCountedBase::HasAtLeastOneRef() const { return ref_count_ > 0; }

}  // namespace subtle
}  // namespace base
