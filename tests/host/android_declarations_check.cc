// Our declarations of liblog's and libcutils' interface (host/include) agree
// with AOSP's. Compiled only in a build against AOSP's headers, which come
// first on its search path: a function of ours declared with another type,
// an enumerator with another value or another PROPERTY_VALUE_MAX stops the
// build. Ours are read inside a namespace, so that both can be seen at once.

#include <type_traits>

#include "android/log.h"
#include "cutils/properties.h"

// Ours defines it again.
constexpr int kPlatformPropertyValueMax = PROPERTY_VALUE_MAX;
#undef PROPERTY_VALUE_MAX

namespace ours {
#include "../../host/include/android/log.h"
#include "../../host/include/cutils/properties.h"
}  // namespace ours

static_assert(PROPERTY_VALUE_MAX == kPlatformPropertyValueMax,
              "PROPERTY_VALUE_MAX");

// The printf format attribute is no part of a function's type.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define TAMBEX_SAME_TYPE(name)                                               \
  static_assert(std::is_same<decltype(ours::name), decltype(::name)>::value, \
                #name)
TAMBEX_SAME_TYPE(__android_log_buf_print);
TAMBEX_SAME_TYPE(property_get);
#undef TAMBEX_SAME_TYPE

#define TAMBEX_SAME_VALUE(name) \
  static_assert(static_cast<int>(ours::name) == static_cast<int>(::name), #name)
TAMBEX_SAME_VALUE(LOG_ID_MAIN);
TAMBEX_SAME_VALUE(LOG_ID_RADIO);
TAMBEX_SAME_VALUE(LOG_ID_EVENTS);
TAMBEX_SAME_VALUE(LOG_ID_SYSTEM);
TAMBEX_SAME_VALUE(ANDROID_LOG_VERBOSE);
TAMBEX_SAME_VALUE(ANDROID_LOG_DEBUG);
TAMBEX_SAME_VALUE(ANDROID_LOG_INFO);
TAMBEX_SAME_VALUE(ANDROID_LOG_WARN);
TAMBEX_SAME_VALUE(ANDROID_LOG_ERROR);
#undef TAMBEX_SAME_VALUE
