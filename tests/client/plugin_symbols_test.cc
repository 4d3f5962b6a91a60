// libtambex.so as the dynamic linker meets it on a device: it needs the
// browser's network library, Android's liblog and libcutils and the C/C++
// runtime and nothing else, takes each symbol from the library a device
// provides it from, and exports its entry point alone.

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "subprocess.h"

namespace {

using tambex_test::OutputLines;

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
  for (const std::string& line : OutputLines({TAMBEX_NM, "-D", "--format=posix",
                                              selection, TAMBEX_PLUGIN_PATH})) {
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

// A library of the device the plug-in is linked against: its name on a
// device ("log" for liblog.so) and the file this build links (a stand-in, or
// Debian's build of AOSP's liblog).
struct DeviceLibrary {
  const char* name;
  const char* path;
};

const DeviceLibrary kHostNet{"chromium_net", TAMBEX_HOST_NET_LIBRARY};
const DeviceLibrary kLiblog{"log", TAMBEX_LIBLOG_LIBRARY};
const DeviceLibrary kLibcutils{"cutils", TAMBEX_LIBCUTILS_LIBRARY};
#ifdef TAMBEX_SYSTEM_PROPERTIES
// The switch comes from the C library's __system_property_get, which
// glibc lacks: the stand-in platform has it in its libcutils.so, which the
// plug-in does not need, and the process has loaded.
const DeviceLibrary kSystemProperties{"c", TAMBEX_LIBCUTILS_LIBRARY};
const DeviceLibrary* const kDeviceLibraries[] = {&kHostNet, &kLiblog};
#else
const DeviceLibrary* const kDeviceLibraries[] = {&kHostNet, &kLiblog,
                                                 &kLibcutils};
#endif

// The library a device provides the symbol from, or null for one of the
// runtime's: the browser's network library for the interface the plug-in is
// written against (the manager interface's constructor and destructor, the
// header functions and reference counting), liblog and libcutils for
// Android's log and property functions.
const DeviceLibrary* Provider(const DynamicSymbol& symbol) {
  static const std::set<std::string> kHostFunctions = {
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
  };
  if (symbol.name == "__android_log_buf_print") return &kLiblog;
#ifdef TAMBEX_SYSTEM_PROPERTIES
  if (symbol.name == "__system_property_get") return &kSystemProperties;
#else
  if (symbol.name == "property_get") return &kLibcutils;
#endif
  std::string name = QualifiedName(Demangled(symbol.name));
  if (kHostFunctions.count(name) > 0 ||
      name.rfind("base::subtle::RefCountedBase::", 0) == 0) {
    return &kHostNet;
  }
  return nullptr;
}

// The C/C++ runtime's libraries: libc, libm, the C++ runtime (libstdc++, or
// libc++ with libc++abi and libunwind), libgcc_s, and the sanitizers'
// runtimes in a sanitized build.
bool IsRuntimeLibrary(const std::string& file_name) {
#ifdef TAMBEX_SANITIZED
  static const std::regex kRuntime(
      R"(lib(stdc\+\+|c\+\+|c\+\+abi|unwind|m|gcc_s|c|asan|ubsan)\.so\.[0-9]+)");
#else
  static const std::regex kRuntime(
      R"(lib(stdc\+\+|c\+\+|c\+\+abi|unwind|m|gcc_s|c)\.so\.[0-9]+)");
#endif
  return std::regex_match(file_name, kRuntime);
}

// The names in the dynamic section's entries of `tag` ("NEEDED", "SONAME")
// of the library at `path`.
std::vector<std::string> DynamicNames(const char* path, const char* tag) {
  std::vector<std::string> names;
  const std::string marker = std::string("(") + tag + ")";
  for (const std::string& line : OutputLines({TAMBEX_READELF, "-d", path})) {
    if (line.find(marker) == std::string::npos) continue;
    std::string::size_type open = line.find('[');
    names.push_back(line.substr(open + 1, line.find(']') - open - 1));
  }
  return names;
}

// The libraries the plug-in names in its NEEDED entries.
std::vector<std::string> NeededLibraries() {
  return DynamicNames(TAMBEX_PLUGIN_PATH, "NEEDED");
}

// The name a program linked against `library` needs it under.
std::string Soname(const DeviceLibrary& library) {
  std::vector<std::string> names = DynamicNames(library.path, "SONAME");
  return names.empty() ? "" : names.front();
}

std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? resolved : "";
}

// True when `library` itself defines the symbol.
bool Defines(const DeviceLibrary& library, const DynamicSymbol& symbol) {
  void* handle = dlopen(library.path, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  void* address = dlsym(handle, symbol.name.c_str());
  Dl_info info;
  bool defined = address != nullptr && dladdr(address, &info) != 0 &&
                 RealPath(info.dli_fname) == RealPath(library.path);
  dlclose(handle);
  return defined;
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

TEST(PluginSymbolsTest, NeedsTheDeviceLibrariesAndTheRuntime) {
  std::vector<std::string> needed = NeededLibraries();
  std::set<std::string> device;
  for (const DeviceLibrary* library : kDeviceLibraries) {
    SCOPED_TRACE(library->path);
    std::string soname = Soname(*library);
    // As on a device; Debian's liblog has a version after it.
    EXPECT_TRUE(std::regex_match(
        soname,
        std::regex("lib" + std::string(library->name) + R"(\.so(\.[0-9]+)?)")))
        << soname;
    EXPECT_NE(std::find(needed.begin(), needed.end(), soname), needed.end())
        << "needed:" << Joined(needed);
    device.insert(soname);
  }
  std::vector<std::string> unexpected;
  for (const std::string& library : needed) {
    if (device.count(library) == 0 && !IsRuntimeLibrary(library)) {
      unexpected.push_back(library);
    }
  }
  EXPECT_TRUE(unexpected.empty())
      << "neither the device's nor the runtime's:" << Joined(unexpected);
#ifdef TAMBEX_SYSTEM_PROPERTIES
  // A host shipped as an app cannot load libcutils.
  for (const std::string& library : needed) {
    EXPECT_EQ(library.rfind("libcutils", 0), std::string::npos) << library;
  }
#endif
}

// Loaded by its path, the plug-in finds the host's libraries loaded
// already: a search path of its own would bind a copy of the file to a
// folder of the build machine, and an empty entry to the current folder.
// Its SONAME is its file name.
TEST(PluginSymbolsTest, HasNoSearchPathAndItsNameAsSoname) {
  EXPECT_EQ(DynamicNames(TAMBEX_PLUGIN_PATH, "RUNPATH"),
            std::vector<std::string>{});
  EXPECT_EQ(DynamicNames(TAMBEX_PLUGIN_PATH, "RPATH"),
            std::vector<std::string>{});
  EXPECT_EQ(DynamicNames(TAMBEX_PLUGIN_PATH, "SONAME"),
            std::vector<std::string>{FileName(TAMBEX_PLUGIN_PATH)});
}

// The C++ runtime the build compiled against, and not the other one.
TEST(PluginSymbolsTest, NeedsTheCxxRuntimeOfTheBuild) {
  const std::regex kLibcxx(R"(libc\+\+\.so\.[0-9]+)");
  const std::regex kLibstdcxx(R"(libstdc\+\+\.so\.[0-9]+)");
  const bool libcxx = std::string(TAMBEX_CXX_RUNTIME) == "libc++";
  std::vector<std::string> needed = NeededLibraries();
  auto names = [&needed](const std::regex& runtime) {
    return std::any_of(needed.begin(), needed.end(),
                       [&runtime](const std::string& library) {
                         return std::regex_match(library, runtime);
                       });
  };
  EXPECT_TRUE(names(libcxx ? kLibcxx : kLibstdcxx))
      << TAMBEX_CXX_RUNTIME " not in:" << Joined(needed);
  EXPECT_FALSE(names(libcxx ? kLibstdcxx : kLibcxx))
      << "the other C++ runtime in:" << Joined(needed);
}

TEST(PluginSymbolsTest, TakesEachSymbolFromTheLibraryADeviceProvidesItFrom) {
  std::vector<DynamicSymbol> undefined = DynamicSymbols("--undefined-only");
  ASSERT_FALSE(undefined.empty()) << "nm listed no undefined symbols";
  std::vector<std::string> unexpected;
  std::set<const DeviceLibrary*> used;
  for (const DynamicSymbol& symbol : undefined) {
    const DeviceLibrary* provider = Provider(symbol);
    bool resolved =
        provider != nullptr ? Defines(*provider, symbol) : IsRuntime(symbol);
    if (provider != nullptr) used.insert(provider);
    if (!resolved) {
      unexpected.push_back(
          Demangled(symbol.name) +
          (symbol.version.empty() ? "" : "@" + symbol.version) + " from " +
          (provider != nullptr ? provider->path : "the runtime"));
    }
  }
  EXPECT_TRUE(unexpected.empty())
      << "not defined where a device has them:" << Joined(unexpected);
  EXPECT_EQ(used.size(), 3u)
      << "a device library the plug-in takes nothing from";
}

}  // namespace
