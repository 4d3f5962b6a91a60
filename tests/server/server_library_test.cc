// The shared library as a server links it: it exports the public C and C++
// interface and nothing of its internals.

#include <cstdio>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace {

// Demangled names of the functions and objects the library defines for
// its users.
std::set<std::string> ExportedNames() {
  std::set<std::string> names;
  const std::string command = std::string(TAMBEX_NM) +
                              " -D --defined-only --demangle --format=posix " +
                              TAMBEX_SERVER_LIBRARY;
  FILE* nm = popen(command.c_str(), "r");
  if (nm == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof(line), nm) != nullptr) {
    std::string text(line);
    // "name type value size": the name may hold blanks, the rest does not.
    std::string::size_type end = text.size();
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
      end = text.rfind(' ', end - 1);
    }
    names.insert(text.substr(0, end));
  }
  pclose(nm);
  return names;
}

TEST(ServerLibraryTest, ExportsOnlyThePublicInterface) {
  const std::set<std::string> names = ExportedNames();
  ASSERT_FALSE(names.empty());
  std::size_t c_functions = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (name.rfind("tambex_server_", 0) == 0) {
      ++c_functions;
      continue;
    }
    const bool public_cpp =
        name.rfind("tambex_server::ServerConnection::", 0) == 0 ||
        name.rfind("tambex_server::Policy::", 0) == 0 ||
        name.rfind("tambex_server::IsProtocolHeader(", 0) == 0 ||
        name.rfind("tambex_server::IsValidDictionaryId(", 0) == 0 ||
        name.rfind("tambex_server::RequestKindName(", 0) == 0;
    EXPECT_TRUE(public_cpp);
    EXPECT_EQ(name.find("ServerConnection::State"), std::string::npos);
  }
  EXPECT_EQ(c_functions, 15u);  // every function of tambex_server.h
}

}  // namespace
