// A server's build as an operator writes it: finds the installed package,
// links the server library and answers one offer. Run by the install check;
// exits 0 when the answer gives the one header the default policy ids.

#include <cstdio>

#include "tambex_server/server_connection.h"

int main() {
  tambex_server::Policy policy = tambex_server::Policy::Default();
  policy.dictionary_id = "D7";
  tambex_server::ServerConnection connection(policy);
  tambex_server::Headers request{{"Host", "example.com"},
                                 {"Accept", "text/html"},
                                 {"x-TAMbex", "supported"},
                                 {"Cache-Control", "no-cache"}};
  if (connection.DecodeRequest(request) != tambex_server::RequestKind::kOffer) {
    return 1;
  }
  tambex_server::Header answer;
  if (!connection.EncodeResponse(answer)) return 1;
  std::printf("%s: %s\n", answer.name.c_str(), answer.value.c_str());
  return answer.name == "x-TAMbex-Dictionary" && answer.value == "0=Accept, D7"
             ? 0
             : 1;
}
