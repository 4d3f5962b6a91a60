/*
 * Turns a file or a string into a parsed JSON value: Load takes the whole file into memory and
 * hands the text to Parse, which catches the parser's exception and converts its byte position to
 * a line and column for the message.
 */
#include "json_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tambex_replay {

bool JsonFile::Load(const std::string& path, nlohmann::json* out,
                    std::string* error) {
  struct stat info;
  // On Linux a directory can be opened and fails only when read, so it is named here; a failing
  // stat is left for the open below to report.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = path + ": cannot read: it is a directory";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    *error = path + ": cannot read";
    return false;
  }
  return Parse(path, text.str(), out, error);
}

bool JsonFile::Parse(const std::string& name, const std::string& text,
                     nlohmann::json* out, std::string* error) {
  try {
    *out = nlohmann::json::parse(text);
    return true;
  } catch (const nlohmann::json::parse_error& e) {
    // The parser counts bytes from one; its message ends with the cause
    // after the last ": ".
    std::size_t stop = e.byte == 0 ? 0 : e.byte - 1;
    if (stop > text.size()) stop = text.size();
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < stop; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string what = e.what();
    std::string::size_type colon = what.find(": ");
    std::string cause =
        colon == std::string::npos ? what : what.substr(colon + 2);
    // The cause quotes the input; bytes that are not printable ASCII would
    // garble the line.
    for (char& c : cause) {
      if (static_cast<unsigned char>(c) < 0x20 ||
          static_cast<unsigned char>(c) >= 0x7f) {
        c = '?';
      }
    }
    *error = name + ": not JSON at line " + std::to_string(line) +
             ", column " + std::to_string(column) + ": " + cause;
    return false;
  }
}

}  // namespace tambex_replay
