#include "private_cache_control.h"

#include "ascii.h"
#include "tambex_server/server_connection.h"

namespace tambex_server {

namespace {

// The directive's name: up to "=" or the end, trimmed.
std::string_view DirectiveName(std::string_view directive) {
  return TrimBlanks(directive.substr(0, directive.find('=')));
}

// Whether a directive lets a shared cache store the response, or would be
// replaced by the plain "private" every such response ends with.
bool IsDropped(std::string_view directive) {
  const std::string_view name = DirectiveName(directive);
  return EqualsIgnoringCase(name, "public") ||
         EqualsIgnoringCase(name, "s-maxage") ||
         EqualsIgnoringCase(name, "private");
}

void Keep(std::string_view directive, std::string* out) {
  directive = TrimBlanks(directive);
  if (directive.empty() || IsDropped(directive)) return;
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
