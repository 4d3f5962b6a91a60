// Logging as Android's liblog provides it.

#ifndef HOST_INCLUDE_ANDROID_LOG_H_
#define HOST_INCLUDE_ANDROID_LOG_H_

// Log buffers; the plug-in writes to the system buffer only.
enum {
  LOG_ID_MAIN = 0,
  LOG_ID_RADIO = 1,
  LOG_ID_EVENTS = 2,
  LOG_ID_SYSTEM = 3,
};

// Priorities; the plug-in logs at debug priority only.
enum {
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
};

extern "C" {

// Formats a line printf-style and writes it to log buffer `bufID` with the
// given priority and tag (which may be null). Returns a negative number when
// the line could not be written.
int __android_log_buf_print(int bufID, int prio, const char* tag,
                            const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // extern "C"

#endif  // HOST_INCLUDE_ANDROID_LOG_H_
