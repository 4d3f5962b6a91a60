// The value of an x-TAMbex-Dictionary header, read as our client reads it:
// pieces between commas, trimmed of blanks; the last piece is the
// dictionary id, every other one `id=Name` with a decimal id.

#ifndef TOOLS_CHECK_DICTIONARY_HEADER_H_
#define TOOLS_CHECK_DICTIONARY_HEADER_H_

#include <string>
#include <utility>
#include <vector>

namespace tambex_check {

struct DictionaryHeader {
  std::vector<std::pair<long long, std::string>> entries;  // id, name
  std::string id;

  // Parses `value`. False with *error naming the first piece the client
  // could not read (no '=', an id that is not digits or not within int32,
  // an empty name, an empty dictionary id).
  static bool Parse(const std::string& value, DictionaryHeader* out,
                    std::string* error);
};

// Whether `id` is a dictionary id the client keeps: 1 to 64 bytes without
// CR, LF or NUL, not read as a version marker (v, e, r or _ first). Empty
// *why when it is; otherwise what is wrong.
bool ClientKeepsDictionaryId(const std::string& id, std::string* why);

// Whether `name` is an HTTP token.
bool IsToken(const std::string& name);

}  // namespace tambex_check

#endif  // TOOLS_CHECK_DICTIONARY_HEADER_H_
