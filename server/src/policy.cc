/*
 * Builds the two ready-made policies and checks the form of a dictionary id.
 */
#include "tambex_server/policy.h"

#include "protocol_names.h"

namespace tambex_server {

Policy Policy::Default() { return Policy(); }

Policy Policy::All() {
  Policy policy;
  // PolicyFilter reads zero here and in max_value_bytes as no limit, though its own kMaxHeldBytes
  // still applies.
  policy.max_dictionary_bytes = 0;
  policy.max_value_bytes = 0;
  policy.churn_limit = 0;
  policy.id_host = true;
  policy.max_header_lines = 0;
  policy.max_head_bytes = 0;
  return policy;
}

bool IsValidDictionaryId(const std::string& id) {
  if (id.empty() || id.size() > kMaxDictionaryIdLength) return false;
  // The client drops trailing pieces that begin with one of these.
  if (id[0] == 'v' || id[0] == 'e' || id[0] == 'r') return false;
  // Explicit ranges keep the test independent of the locale: "D7" passes, "D-7" fails.
  for (char c : id) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                 (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace tambex_server
