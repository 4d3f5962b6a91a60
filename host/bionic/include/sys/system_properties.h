// Bionic's limits on system property names and values, which AOSP's
// cutils/properties.h builds on and glibc does not have. Only the limits:
// the plug-in reads properties through libcutils alone.

#ifndef HOST_BIONIC_INCLUDE_SYS_SYSTEM_PROPERTIES_H_
#define HOST_BIONIC_INCLUDE_SYS_SYSTEM_PROPERTIES_H_

// The longest name and the longest value, terminating zero included.
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#endif  // HOST_BIONIC_INCLUDE_SYS_SYSTEM_PROPERTIES_H_
