/*
 * Turns a comma-separated dictionary value into a map from header name to id plus a dictionary id,
 * and writes the entries line that refers back to them. Names are lowered both when stored and
 * when looked up, so callers may use any case.
 */
#include "dictionary_text.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "header_text.h"

namespace tambex_nginx_test {
namespace {

using tambex_harness::LowerName;

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  return begin == std::string::npos ? std::string()
                                    : text.substr(begin, end - begin + 1);
}

}  // namespace

bool DictionaryText::Parse(const std::string& value, DictionaryText* out) {
  std::vector<std::string> pieces;
  std::istringstream in(value);
  for (std::string piece; std::getline(in, piece, ',');) {
    pieces.push_back(Trim(piece));
  }
  if (pieces.empty() || pieces.back().empty()) return false;
  *out = DictionaryText();
  out->dictionary_id = pieces.back();
  pieces.pop_back();
  for (const std::string& piece : pieces) {
    std::size_t equals = piece.find('=');
    // By now the output has been reset and may be partly filled, so use it only after a true
    // result.
    if (equals == std::string::npos || equals == 0) return false;
    out->ids[LowerName(piece.substr(equals + 1))] =
        std::atoi(piece.substr(0, equals).c_str());
  }
  return true;
}

bool DictionaryText::Has(const std::string& name) const {
  return ids.count(LowerName(name)) != 0;
}

// With host as 1, accept as 2 and dictionary id abc, the names Host, Accept, Host give "1, 2, 1,
// abc" after the header name. A name without an id makes at() throw, so check Has first.
std::string DictionaryText::EntriesLine(
    const std::vector<std::string>& names) const {
  std::string line = "x-TAMbex-Entries: ";
  for (const std::string& name : names) {
    line += std::to_string(ids.at(LowerName(name))) + ", ";
  }
  return line + dictionary_id + "\r\n";
}

}  // namespace tambex_nginx_test
