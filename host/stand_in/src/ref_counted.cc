#include "base/memory/ref_counted.h"

#include <cassert>

#include "platform_state.h"

namespace base {
namespace subtle {

RefCountedBase::RefCountedBase() : ref_count_(0) {
  ++host_stand_in::State().live_ref_counted;
}

RefCountedBase::~RefCountedBase() {
  assert(ref_count_ == 0 && "destroyed while references are held");
  --host_stand_in::State().live_ref_counted;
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
