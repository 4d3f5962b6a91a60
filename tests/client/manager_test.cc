// The entry point and the manager: the switch and its log lines, the four
// host operations and their statuses, and what the destructor frees.

#include "k_tambex_manager.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "host_stand_in/client_socket.h"
#include "host_stand_in/http_request_headers.h"
#include "host_stand_in/http_response_headers.h"
#include "host_stand_in/platform_control.h"
#include "tambex_connection_impl.h"
#include "tambex_shared_dictionary.h"

namespace net {
namespace {

const char kProperty[] = "net.http.tambex";

class PropertyGuard {
 public:
  // Runs even when a failed ASSERT leaves the test early, so a property set here does not reach
  // later tests.
  ~PropertyGuard() { host_stand_in::ResetProperty(kProperty); }
};

TEST(CreateManagerTest, PropertySwitchesTheLibrary) {
  PropertyGuard guard;
  // The outcome follows the leading number: "1x" reads as 1 and enables, "-0x1" stops at the x
  // with 0 and disables. 4294967296 is 2^32, whose low 32 bits are all zero, so a reading cut to
  // 32 bits would wrongly disable.
  const struct {
    const char* value;  // null: unset
    bool enabled;
  } cases[] = {
      {nullptr, true},
      {"1", true},
      {"2", true},
      {"-1", true},
      {" 7", true},
      {"1x", true},
      {"0", false},
      {"no", false},
      // Empty reads as unset, as libcutils and the C library read it.
      {"", true},
      {"x1", false},
      // The leading number is read without adding it up: no overflow.
      {"4294967296", true},
      {"-4294967296", true},
      {"18446744073709551616", true},
      {"00000000000000000000", false},
      {"+0", false},
      {"-0x1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      host_stand_in::UnsetProperty(kProperty);
    } else {
      host_stand_in::SetProperty(kProperty, c.value);
    }
    host_stand_in::LogCapture capture;
    std::unique_ptr<ITamBexManager> manager(createTAMBexManager());
    EXPECT_EQ(manager != nullptr, c.enabled);
    // An assertion that ends the test, since the next line indexes the first entry.
    ASSERT_EQ(capture.lines().size(), 1u);
    const auto& line = capture.lines()[0];
    EXPECT_EQ(line.buffer, 3);
    EXPECT_EQ(line.priority, 3);
    EXPECT_FALSE(line.has_tag);
    EXPECT_EQ(line.text,
              std::string("In  src/k_tambex_manager.cc - TAMbex is ") +
                  (c.enabled ? "enabled " : "disabled "));
  }
}

class ManagerTest : public ::testing::Test {
 protected:
  TamBexConnectionImpl* Engine(ClientSocket* socket) {
    // The cast is unchecked and passes null through, so use the result only for a socket that is
    // open.
    return static_cast<TamBexConnectionImpl*>(manager_.FindConnection(socket));
  }

  // Members are destroyed in reverse order: the sockets go before the manager, which may still
  // have them filed.
  KTamBexManager manager_;
  ClientSocket socket_;
  ClientSocket other_;
};

TEST_F(ManagerTest, StatusesForNullArgumentsAndUnknownSockets) {
  HttpResponseHeaders response(200, {{"x-TAMbex-Dictionary", "D7"}});
  EXPECT_EQ(manager_.DecompressResponseHeaders(&response, nullptr), 3);
  EXPECT_EQ(manager_.DecompressResponseHeaders(&response, &socket_), 4);

  manager_.OpenTamBexConnection(&socket_);
  // With an engine filed, a null response still gives 3 and leaves the state at INIT.
  EXPECT_EQ(manager_.DecompressResponseHeaders(nullptr, &socket_), 3);
  EXPECT_EQ(Engine(&socket_)->state(), TAMBex::INIT);
  EXPECT_TRUE(response.HasHeader("x-TAMbex-Dictionary"));

  manager_.StopTamBexConnection(&socket_);
  // Stopping unfiles the socket, so it is unknown again and the response keeps its header.
  EXPECT_EQ(manager_.DecompressResponseHeaders(&response, &socket_), 4);
  EXPECT_TRUE(response.HasHeader("x-TAMbex-Dictionary"));

  HttpRequestHeaders request{{"Host", "h"}};
  manager_.CompressRequestHeaders(request, &socket_);
  manager_.CompressRequestHeaders(request, nullptr);
  EXPECT_EQ(request.ToString(), "Host: h\r\n");

  manager_.StopTamBexConnection(nullptr);
  manager_.StopTamBexConnection(&other_);
}

// Nothing is filed for a null socket: no engine holds a reference to the
// shared dictionary afterwards.
TEST_F(ManagerTest, OpeningANullSocketFilesNoEngine) {
  // Taken after the fixture built the manager, so its shared dictionary is already counted.
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  manager_.OpenTamBexConnection(nullptr);
  EXPECT_TRUE(manager_.shared_dictionary()->HasOneRef());
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
  manager_.OpenTamBexConnection(&socket_);
  EXPECT_FALSE(manager_.shared_dictionary()->HasOneRef());
}

TEST_F(ManagerTest, OpeningTwiceKeepsTheEngineAndItsState) {
  manager_.OpenTamBexConnection(&socket_);
  ITamBexConnection* first = manager_.FindConnection(&socket_);
  HttpRequestHeaders request{{"Host", "h"}};
  manager_.CompressRequestHeaders(request, &socket_);
  HttpResponseHeaders answer(200, {{"x-TAMbex-Dictionary", "1=Host, D7"}});
  EXPECT_EQ(manager_.DecompressResponseHeaders(&answer, &socket_), 1);

  manager_.OpenTamBexConnection(&socket_);
  EXPECT_EQ(manager_.FindConnection(&socket_), first);
  // A replacement engine could reuse the freed address, but it would start again at INIT.
  EXPECT_EQ(Engine(&socket_)->state(), TAMBex::INITIALIZED);
}

TEST(ManagerLifetimeTest, DestructorFreesEnginesThenSharedDictionary) {
  std::size_t before = host_stand_in::LiveRefCountedObjects();
  // Declared outside the block so that the sockets outlive the manager.
  ClientSocket sockets[3];
  {
    KTamBexManager manager;
    // A raw pointer, because a scoped_refptr would add a reference and make HasOneRef() false.
    const TamBexSharedDictionary* shared = manager.shared_dictionary().get();
    EXPECT_TRUE(shared->HasOneRef());
    for (ClientSocket& socket : sockets) {
      manager.OpenTamBexConnection(&socket);
      HttpRequestHeaders request{{"Host", "h"}, {"Accept", "a"}};
      manager.CompressRequestHeaders(request, &socket);
      HttpResponseHeaders answer(
          200, {{"x-TAMbex-Dictionary", "1=Host, 2=Accept, D7"}});
      manager.DecompressResponseHeaders(&answer, &socket);
    }
    EXPECT_FALSE(shared->HasOneRef());
    // Three engines each learnt Host with "h", giving one shared value with count 3; "host" finds
    // it because names match without case.
    EXPECT_EQ(shared->tables().at("host")->values().at("h"), 3);
    EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before + 1);
  }
  EXPECT_EQ(host_stand_in::LiveRefCountedObjects(), before);
}

}  // namespace
}  // namespace net
