/*
 * Gives the checks a plain view of the request that reached the application. Parse reads the JSON
 * echo into a struct, EndToEnd drops the headers a hop may change, and Describe renders a list for
 * messages. Header order and repeats survive all three, so lists can be compared position by
 * position.
 */
#include "echo_view.h"

#include <nlohmann/json.hpp>

#include "text.h"

namespace tambex_check {

bool EchoView::Parse(const std::string& body, EchoView* out) {
  // The false argument turns exceptions off, so text that is not JSON comes back as a discarded
  // value and is refused below.
  nlohmann::json echo = nlohmann::json::parse(body, nullptr, false);
  if (echo.is_discarded() || !echo.is_object()) return false;
  auto method = echo.find("method");
  auto target = echo.find("target");
  auto headers = echo.find("headers");
  auto bytes = echo.find("body_bytes");
  if (method == echo.end() || !method->is_string() || target == echo.end() ||
      !target->is_string() || headers == echo.end() || !headers->is_array() ||
      bytes == echo.end() || !bytes->is_number_unsigned())
    return false;
  *out = EchoView();
  out->method = method->get<std::string>();
  out->target = target->get<std::string>();
  out->body_bytes = bytes->get<std::size_t>();
  for (const auto& header : *headers) {
    // A malformed pair fails the whole parse, but *out then already holds the headers before it,
    // so callers must not use it after false.
    if (!header.is_array() || header.size() != 2 || !header[0].is_string() ||
        !header[1].is_string())
      return false;
    out->headers.emplace_back(header[0].get<std::string>(),
                              header[1].get<std::string>());
  }
  return true;
}

HeaderList EndToEnd(const HeaderList& headers) {
  static const char* const kHopHeaders[] = {
      "Host",           "Connection",        "Keep-Alive", "Proxy-Connection",
      "Content-Length", "Transfer-Encoding", "TE",         "Upgrade"};
  HeaderList kept;
  for (const auto& header : headers) {
    bool hop = false;
    // SameName decides the match, and one hit is enough to drop the header.
    for (const char* name : kHopHeaders)
      hop = hop || SameName(header.first, name);
    if (!hop) kept.push_back(header);
  }
  return kept;
}

std::string Describe(const HeaderList& headers) {
  std::string text;
  for (const auto& header : headers) {
    if (!text.empty()) text += " | ";
    text += header.first + ": " + Shorten(header.second, 48);
  }
  return text.empty() ? "no headers" : text;
}

}  // namespace tambex_check
