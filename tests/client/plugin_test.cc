// libtambex.so as a host meets it: loaded with dlopen beside the host library,
// found through its one exported symbol, and driven through the manager
// interface alone. Runs on the plug-in at TAMBEX_PLUGIN_PATH: the build tree's
// or an installed one.

#include <dlfcn.h>

#include <memory>
#include <string>

#include "cooperating_server.h"
#include "gtest/gtest.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "net/tambex/i_tambex_manager.h"
#include "net/tambex/tambex_plugin.h"

namespace {

// Holds one dlopen handle for a test's scope and closes it in the destructor. Whatever came out of
// the library, the function from entry_point() and a manager it created, has to be gone by then,
// because its code may be unmapped. The tests therefore declare the plug-in before the manager,
// which is destroyed first even when an ASSERT returns early.
class LoadedPlugin {
 public:
  // RTLD_NOW resolves undefined symbols during the load, so a function the host lacks shows up as
  // a null handle and not at its first call. RTLD_LOCAL keeps the plug-in's symbols out of the
  // global scope, leaving dlsym on this handle as the way in.
  LoadedPlugin() : handle_(dlopen(TAMBEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedPlugin() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Null stands for both a failed load and a missing symbol, so callers check it before calling.
  net::CreateTamBexManagerFunction entry_point() const {
    return handle_ == nullptr
               ? nullptr
               : reinterpret_cast<net::CreateTamBexManagerFunction>(
                     dlsym(handle_, net::kCreateTamBexManagerSymbol));
  }
  void* handle() const { return handle_; }

 private:
  void* handle_;
};

TEST(PluginTest, HostDrivesAConnectionThroughTheInterface) {
  host_stand_in::UnsetProperty("net.http.tambex");
  // Taken before the plug-in is loaded, so that the comparison at the end covers what the plug-in
  // and its manager created.
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  LoadedPlugin plugin;
  ASSERT_NE(plugin.handle(), nullptr) << dlerror();
  net::CreateTamBexManagerFunction create = plugin.entry_point();
  ASSERT_NE(create, nullptr);

  std::unique_ptr<net::ITamBexManager> manager;
  {
    host_stand_in::LogCapture capture;
    manager.reset(create());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text,
              "In  src/k_tambex_manager.cc - TAMbex is enabled ");
  }
  ASSERT_NE(manager, nullptr);

  net::ClientSocket socket;
  tambex_test::CooperatingServer server;
  const net::HttpRequestHeaders page{
      {"Host", "example.com"}, {"Accept", "text/html"}, {"User-Agent", "UA"}};
  manager->OpenTamBexConnection(&socket);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    net::HttpRequestHeaders wire = page;
    manager->CompressRequestHeaders(wire, &socket);
    // Only request 0 carries the offer. Its response teaches an id for each of the three headers,
    // so requests 1 and 2 shrink to the single entries header: ids 0, 1, 2 and dictionary id D7.
    EXPECT_EQ(wire.HasHeader("x-TAMbex"), i == 0);
    if (i > 0) {
      EXPECT_EQ(wire.ToString(), "x-TAMbex-Entries: 0, 1, 2, D7\r\n");
    }
    net::HttpRequestHeaders understood = server.Receive(wire);
    if (i > 0) {
      EXPECT_EQ(tambex_test::SortedLines(understood),
                tambex_test::SortedLines(page));
    }
    net::HttpResponseHeaders response = server.Respond();
    EXPECT_EQ(manager->DecompressResponseHeaders(&response, &socket), 1);
    EXPECT_FALSE(response.HasHeader("x-TAMbex-Dictionary"));
  }
  // The server lost its state, cannot expand the next request and asks for
  // it again.
  server.Restart();
  net::HttpRequestHeaders wire = page;
  manager->CompressRequestHeaders(wire, &socket);
  server.Receive(wire);
  net::HttpResponseHeaders stop = server.Respond();
  EXPECT_EQ(stop.status_code(), 400);
  EXPECT_EQ(manager->DecompressResponseHeaders(&stop, &socket), 2);
  EXPECT_EQ(manager->DecompressResponseHeaders(nullptr, &socket), 3);
  net::ClientSocket never_opened;
  // The same response object gives 4 and not 2 here, since this socket never went through
  // OpenTamBexConnection.
  EXPECT_EQ(manager->DecompressResponseHeaders(&stop, &never_opened), 4);
  manager->StopTamBexConnection(&socket);
  manager.reset();
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
  host_stand_in::ResetProperty("net.http.tambex");
}

TEST(PluginTest, SwitchedOffByProperty) {
  host_stand_in::SetProperty("net.http.tambex", "0");
  LoadedPlugin plugin;
  ASSERT_NE(plugin.entry_point(), nullptr) << dlerror();
  host_stand_in::LogCapture capture;
  EXPECT_EQ(plugin.entry_point()(), nullptr);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text,
            "In  src/k_tambex_manager.cc - TAMbex is disabled ");
  host_stand_in::ResetProperty("net.http.tambex");
}

}  // namespace
