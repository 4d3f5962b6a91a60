#include "private_cache_control.h"

#include "ascii.h"
#include "tambex_server/server_connection.h"

namespace tambex_server {

namespace {

// The end of the quoted string that opens at `text[0]` (one past its
// closing quote), or npos when it never closes or holds a control
// character other than a tab.
std::size_t QuotedStringEnd(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (++i == text.size()) break;
      c = static_cast<unsigned char>(text[i]);
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) break;
  }
  return std::string_view::npos;
}

// Whether `directive` is written as HTTP writes one: a token, or a token,
// "=" and a token or a quoted string, with nothing around the "=".
bool IsWellFormed(std::string_view directive) {
  const std::size_t equals = directive.find('=');
  if (!IsToken(directive.substr(0, equals))) return false;
  if (equals == std::string_view::npos) return true;
  const std::string_view argument = directive.substr(equals + 1);
  if (!argument.empty() && argument[0] == '"') {
    return QuotedStringEnd(argument) == argument.size();
  }
  return IsToken(argument);
}

// Whether a directive lets a shared cache store the response, or would be
// replaced by the plain "private" every such response ends with.
bool IsDropped(std::string_view directive) {
  const std::string_view name = directive.substr(0, directive.find('='));
  return EqualsIgnoringCase(name, "public") ||
         EqualsIgnoringCase(name, "s-maxage") ||
         EqualsIgnoringCase(name, "private");
}

// Keeps a well-formed directive that is not dropped. A malformed one goes:
// caches read such text in different ways, and an unbalanced quote in it
// would make the "private" after it part of a quoted string.
void Keep(std::string_view directive, std::string* out) {
  directive = TrimBlanks(directive);
  if (directive.empty() || !IsWellFormed(directive) || IsDropped(directive)) {
    return;
  }
  if (!out->empty()) out->append(", ");
  out->append(directive.data(), directive.size());
}

}  // namespace

void AppendKeptDirectives(std::string_view value, std::string* out) {
  std::size_t begin = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      Keep(value.substr(begin, i - begin), out);
      begin = i + 1;
    }
  }
  // An open quote runs to the end: that last piece is malformed and goes.
  if (begin < value.size()) Keep(value.substr(begin), out);
}

void FinishPrivate(std::string* out) {
  out->append(out->empty() ? "private" : ", private");
}

std::string PrivateCacheControl(const Headers& response) {
  std::string value;
  for (const Header& header : response) {
    if (EqualsIgnoringCase(header.name, "Cache-Control")) {
      AppendKeptDirectives(header.value, &value);
    }
  }
  FinishPrivate(&value);
  return value;
}

}  // namespace tambex_server
