// Name matching of the stand-in containers: equal without regard to ASCII
// letter case.

#ifndef HOST_STAND_IN_SRC_ASCII_CASE_H_
#define HOST_STAND_IN_SRC_ASCII_CASE_H_

#include <string>

namespace host_stand_in {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringAsciiCase(const std::string& a,
                                    const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace host_stand_in

#endif  // HOST_STAND_IN_SRC_ASCII_CASE_H_
