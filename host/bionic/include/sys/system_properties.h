// Bionic's system properties as the plug-in and AOSP's cutils/properties.h
// use them, which glibc does not have: the limits on names and values, and
// the C library's own read of a property.

#ifndef HOST_BIONIC_INCLUDE_SYS_SYSTEM_PROPERTIES_H_
#define HOST_BIONIC_INCLUDE_SYS_SYSTEM_PROPERTIES_H_

// The longest name and the longest value, terminating zero included.
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of the property `name` into `value`, which must hold
// PROP_VALUE_MAX bytes, and returns its length; an unset property reads as
// the empty string (length 0). On a device this is the C library's (bionic's
// libc.so); the stand-in platform has it in its libcutils.so.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // HOST_BIONIC_INCLUDE_SYS_SYSTEM_PROPERTIES_H_
