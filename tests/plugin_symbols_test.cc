// libtambex.so as the dynamic linker meets it on a device: it needs the
// browser's network library and the C/C++ runtime and nothing else, takes
// nothing from the host beyond the interface the plug-in is written against,
// and exports its entry point alone.

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// The lines `command` prints; none when it cannot run.
std::vector<std::string> OutputLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[8192];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  pclose(pipe);
  return lines;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "\n  " + item;
  return text;
}

// A dynamic symbol: its mangled name and the version node it binds to
// ("GLIBC_2.14"), empty for an unversioned symbol.
struct DynamicSymbol {
  std::string name;
  std::string version;
};

// `selection` is an nm option: --defined-only or --undefined-only.
std::vector<DynamicSymbol> DynamicSymbols(const char* selection) {
  std::vector<DynamicSymbol> symbols;
  for (const std::string& line :
       OutputLines(std::string(TAMBEX_NM) + " -D --format=posix " + selection +
                   " " + TAMBEX_PLUGIN_PATH)) {
    std::string token = line.substr(0, line.find(' '));
    std::string::size_type at = token.find('@');
    if (at == std::string::npos) {
      symbols.push_back({token, ""});
    } else {
      symbols.push_back({token.substr(0, at),
                         token.substr(token.find_first_not_of('@', at))});
    }
  }
  return symbols;
}

std::string Demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (text == nullptr) return name;
  std::string demangled(text);
  std::free(text);
  return demangled;
}

// "net::GetHttpRequestHeaderName[abi:cxx11](void*)" becomes
// "net::GetHttpRequestHeaderName".
std::string QualifiedName(const std::string& demangled) {
  std::string name = demangled.substr(0, demangled.find('('));
  std::string::size_type tag = name.find("[abi:");
  return tag == std::string::npos ? name : name.substr(0, tag);
}

// What the plug-in is written against and a host provides: the manager
// interface's constructor and destructor, the header functions, reference
// counting, and Android's property and log functions.
bool IsHostInterface(const DynamicSymbol& symbol) {
  static const std::set<std::string> kFunctions = {
      "net::ITamBexManager::ITamBexManager",
      "net::ITamBexManager::~ITamBexManager",
      "net::SetHttpRequestHeader",
      "net::RemoveHttpRequestHeader",
      "net::GetFirstHttpRequestHeader",
      "net::GetNextHttpRequestHeader",
      "net::GetHttpRequestHeaderName",
      "net::GetHttpRequestHeaderValue",
      "net::HasHttpResponseHeader",
      "net::GetHttpResponseHeaderValue",
      "net::RemoveHttpResponseHeader",
      "net::GetHttpResponseCode",
      "property_get",
      "__android_log_buf_print",
  };
  std::string name = QualifiedName(Demangled(symbol.name));
  return kFunctions.count(name) > 0 ||
         name.rfind("base::subtle::RefCountedBase::", 0) == 0;
}

// The C/C++ runtime's libraries: libc, libm, libstdc++, libgcc_s, and the
// sanitizers' runtimes in a sanitized build.
bool IsRuntimeLibrary(const std::string& file_name) {
#ifdef TAMBEX_SANITIZED
  static const std::regex kRuntime(
      R"(lib(stdc\+\+|m|gcc_s|c|asan|ubsan)\.so\.[0-9]+)");
#else
  static const std::regex kRuntime(R"(lib(stdc\+\+|m|gcc_s|c)\.so\.[0-9]+)");
#endif
  return std::regex_match(file_name, kRuntime);
}

// The libraries the plug-in names in its NEEDED entries.
std::vector<std::string> NeededLibraries() {
  std::vector<std::string> needed;
  for (const std::string& line :
       OutputLines(std::string(TAMBEX_READELF) + " -d " + TAMBEX_PLUGIN_PATH)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    std::string::size_type open = line.find('[');
    needed.push_back(line.substr(open + 1, line.find(']') - open - 1));
  }
  return needed;
}

std::string FileName(const char* path) {
  std::string text(path == nullptr ? "" : path);
  return text.substr(text.rfind('/') + 1);
}

// True when one of the runtime libraries the plug-in needs defines the
// symbol. Each is searched through its own handle: a data symbol that this
// executable also uses has a copy here, which a global lookup would find.
bool RuntimeDefines(const DynamicSymbol& symbol) {
  static const std::vector<std::string> kNeeded = NeededLibraries();
  for (const std::string& library : kNeeded) {
    if (!IsRuntimeLibrary(library)) continue;
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) continue;
    void* address = symbol.version.empty() ? dlsym(handle, symbol.name.c_str())
                                           : dlvsym(handle, symbol.name.c_str(),
                                                    symbol.version.c_str());
    Dl_info info;
    bool defined = address != nullptr && dladdr(address, &info) != 0 &&
                   IsRuntimeLibrary(FileName(info.dli_fname));
    dlclose(handle);
    if (defined) return true;
  }
  return false;
}

// A reference the runtime resolves: a symbol one of its libraries defines,
// a weak reference of the toolchain's start files that resolves only when
// something provides it, or in a sanitized build the sanitizers' entry
// points.
bool IsRuntime(const DynamicSymbol& symbol) {
  static const std::set<std::string> kStartFileReferences = {
      "_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable",
      "__gmon_start__"};
  if (kStartFileReferences.count(symbol.name) > 0) return true;
#ifdef TAMBEX_SANITIZED
  // clang links the sanitizers' runtime into the executable, not a library;
  // in a fuzzing build it also holds the coverage instrumentation's state.
  for (const char* prefix :
       {"__asan_", "__ubsan_", "__lsan_", "__sanitizer_", "__sancov_"}) {
    if (symbol.name.rfind(prefix, 0) == 0) return true;
  }
#endif
  return RuntimeDefines(symbol);
}

TEST(PluginSymbolsTest, ExportsOnlyTheEntryPointWithCLinkage) {
  std::vector<std::string> exported;
  for (const DynamicSymbol& symbol : DynamicSymbols("--defined-only")) {
    exported.push_back(symbol.name);
  }
  EXPECT_EQ(exported, std::vector<std::string>{"createTAMBexManager"})
      << Joined(exported);
}

TEST(PluginSymbolsTest, NeedsOnlyTheHostLibraryAndTheRuntime) {
  std::vector<std::string> needed = NeededLibraries();
  std::vector<std::string> unexpected;
  for (const std::string& library : needed) {
    if (library != "libchromium_net.so" && !IsRuntimeLibrary(library)) {
      unexpected.push_back(library);
    }
  }
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libchromium_net.so"),
            needed.end())
      << "needed:" << Joined(needed);
  EXPECT_TRUE(unexpected.empty())
      << "neither host nor runtime:" << Joined(unexpected);
}

TEST(PluginSymbolsTest, ResolvesOnlyTheHostInterfaceAndTheRuntime) {
  std::vector<DynamicSymbol> undefined = DynamicSymbols("--undefined-only");
  ASSERT_FALSE(undefined.empty()) << "nm listed no undefined symbols";
  std::vector<std::string> unexpected;
  for (const DynamicSymbol& symbol : undefined) {
    if (!IsHostInterface(symbol) && !IsRuntime(symbol)) {
      unexpected.push_back(
          Demangled(symbol.name) +
          (symbol.version.empty() ? "" : "@" + symbol.version));
    }
  }
  EXPECT_TRUE(unexpected.empty())
      << "neither host interface nor runtime:" << Joined(unexpected);
}

}  // namespace
