/*
 * Turns the text of a dictionary header into ids, names and a dictionary id, or into a message
 * about the first problem met. Parse takes the last piece as the dictionary id before it looks at
 * the entries, then checks each entry's number and, through IsToken, its name.
 * ClientKeepsDictionaryId is a separate test that Parse does not call, so an id can parse and
 * still be one the client drops.
 */
#include "dictionary_header.h"

#include <cstring>

#include "text.h"

namespace tambex_check {
namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsToken(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // The range test must come first: strchr also matches the terminating NUL, and c <= 0x20 has
    // already ruled that byte out.
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c))
      return false;
  }
  return true;
}

bool DictionaryHeader::Parse(const std::string& value, DictionaryHeader* out,
                             std::string* error) {
  *out = DictionaryHeader();
  std::vector<std::string> pieces = Split(value, ',');
  out->id = Trim(pieces.back());
  if (out->id.empty()) {
    *error = "the dictionary id (the last piece) is empty";
    return false;
  }
  pieces.pop_back();
  for (const std::string& raw : pieces) {
    const std::string piece = Trim(raw);
    std::size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      *error = "entry \"" + Shorten(piece, 40) + "\" has no '='";
      return false;
    }
    const std::string id = piece.substr(0, equals);
    const std::string name = piece.substr(equals + 1);
    // The length limit guards stoll, which throws on values beyond long long. Ten digits are
    // enough for 2147483647; 2147483648 passes the length test and fails the comparison.
    if (!AllDigits(id) || id.size() > 10 || std::stoll(id) > 2147483647LL) {
      *error = "entry \"" + Shorten(piece, 40) +
               "\" has an id that is not a decimal number within int32";
      return false;
    }
    if (!IsToken(name)) {
      *error = "entry \"" + Shorten(piece, 40) + "\" names no HTTP token";
      return false;
    }
    out->entries.emplace_back(std::stoll(id), name);
  }
  return true;
}

// The NUL check precedes the strchr test, which would otherwise take a leading NUL for a marker
// letter.
bool ClientKeepsDictionaryId(const std::string& id, std::string* why) {
  why->clear();
  if (id.empty() || id.size() > 64) {
    *why = "it is not 1 to 64 bytes long";
  } else if (id.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    *why = "it holds CR, LF or NUL";
  } else if (std::strchr("ver_", id[0]) != nullptr) {
    *why = "it begins with a version marker's letter (v, e, r or _)";
  }
  return why->empty();
}

}  // namespace tambex_check
