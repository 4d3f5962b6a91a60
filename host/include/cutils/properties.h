// System properties as Android's libcutils provides them.

#ifndef HOST_INCLUDE_CUTILS_PROPERTIES_H_
#define HOST_INCLUDE_CUTILS_PROPERTIES_H_

// The longest property value, terminating zero included.
#define PROPERTY_VALUE_MAX 92

extern "C" {

// Copies the value of the property `key` into `value`, which must hold
// PROPERTY_VALUE_MAX bytes, or `default_value` when the property is unset
// or empty (an empty string when that is null as well). The copy is cut to
// PROPERTY_VALUE_MAX - 1 bytes and always ends with a zero. Returns the
// length of the text copied.
int property_get(const char* key, char* value, const char* default_value);

}  // extern "C"

#endif  // HOST_INCLUDE_CUTILS_PROPERTIES_H_
