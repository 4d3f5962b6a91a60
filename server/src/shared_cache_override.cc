/*
 * Decides by name, and for Expires also by value, whether a header could make a shared cache keep
 * a private response; the caller supplies the time.
 */
#include "shared_cache_override.h"

#include "ascii.h"
#include "http_date.h"

namespace tambex_server {

namespace {

constexpr std::string_view kTargetedSuffix = "-CDN-Cache-Control";

// The strict size test keeps substr() in range and asks for something before the suffix: a bare
// "-CDN-Cache-Control" does not match.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// A decimal integer with an optional sign: what caches take for "already
// expired" when it stands in place of a date.
bool IsPlainNumber(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+'))
    text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool MakesFresh(std::string_view expires, long long now) {
  expires = TrimBlanks(expires);
  if (IsPlainNumber(expires)) return false;
  long long at = 0;
  // A date that fails to parse counts as fresh. With `now` at 1000, a date at 1000 is stale and
  // one at 1001 is fresh.
  return !ParseHttpDate(expires, &at) || at > now;
}

}  // namespace

bool OverridesPrivate(std::string_view name, std::string_view value,
                      long long now) {
  if (EqualsIgnoringCase(name, "Expires")) return MakesFresh(value, now);
  return EqualsIgnoringCase(name, "X-Accel-Expires") ||
         EqualsIgnoringCase(name, "Surrogate-Control") ||
         EqualsIgnoringCase(name, "CDN-Cache-Control") ||
         EndsWithIgnoringCase(name, kTargetedSuffix);
}

}  // namespace tambex_server
