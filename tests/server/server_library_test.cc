// The shared library as a server links it: it exports the public C and C++
// interface and nothing of its internals.

#include <cstdio>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "subprocess.h"

namespace {

// Demangled names of the functions and objects the library defines for
// its users.
std::set<std::string> ExportedNames() {
  std::set<std::string> names;
  for (const std::string& text : tambex_test::OutputLines(
           {TAMBEX_NM, "-D", "--defined-only", "--demangle", "--format=posix",
            TAMBEX_SERVER_LIBRARY})) {
    // "name type value size": the name may hold blanks, the rest does not.
    std::string::size_type end = text.size();
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
      end = text.rfind(' ', end - 1);
    }
    names.insert(text.substr(0, end));
  }
  return names;
}

TEST(ServerLibraryTest, ExportsOnlyThePublicInterface) {
  // Every function of server_connection.h and policy.h, by its name up to
  // its parameters.
  const std::set<std::string> kPublic = {
      "tambex_server::RequestKindName(",
      "tambex_server::IsProtocolHeader(",
      "tambex_server::PrivateCacheControl",
      "tambex_server::IsValidDictionaryId(",
      "tambex_server::Policy::Default(",
      "tambex_server::Policy::All(",
      "tambex_server::ServerConnection::ServerConnection(",
      "tambex_server::ServerConnection::~ServerConnection(",
      "tambex_server::ServerConnection::DecodeRequest(",
      "tambex_server::ServerConnection::EncodeResponse(",
      "tambex_server::ServerConnection::Stop(",
      "tambex_server::ServerConnection::RejectionHeader(",
      "tambex_server::ServerConnection::reject_reason(",
      "tambex_server::ServerConnection::decoded_ids(",
      "tambex_server::ServerConnection::dictionary_id",
      "tambex_server::ServerConnection::active(",
      "tambex_server::ServerConnection::dictionary_bytes(",
      "tambex_server::ServerConnection::ids_given(",
      "tambex_server::ServerConnection::MemoryUsage("};
  std::set<std::string> found;
  std::size_t c_functions = 0;
  for (const std::string& name : ExportedNames()) {
    SCOPED_TRACE(name);
    if (name.rfind("tambex_server_", 0) == 0) {
      ++c_functions;
      continue;
    }
    bool known = false;
    for (const std::string& prefix : kPublic) {
      if (name.rfind(prefix, 0) == 0) {
        found.insert(prefix);
        known = true;
      }
    }
    EXPECT_TRUE(known);
  }
  EXPECT_EQ(found, kPublic);
  EXPECT_EQ(c_functions, 48u);  // every function of tambex_server.h
}

}  // namespace
