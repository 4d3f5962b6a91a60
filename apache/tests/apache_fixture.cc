/*
 * Puts an httpd between hand-made client requests and an echo upstream, and turns the answers into
 * dictionaries and header lists. SetUp leaves apache_ null, so a test calls StartApache before
 * Connect, which reads its port.
 */
#include "apache_fixture.h"

namespace tambex_apache_test {

const char kHost[] = "Host: www.example.test\r\n";
const char kApplicationHeaders[] =
    "User-Agent: Mozilla/5.0 (Linux; Android 14) Mobile\r\n"
    "Accept: text/html,*/*;q=0.8\r\n"
    "Referer: https://www.example.test/start\r\n"
    "Cookie: session=0123456789abcdef; theme=dark\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n";

void ApacheFixture::SetUp() {
  std::string error;
  echo_ = EchoUpstream::Start(&error);
  ASSERT_TRUE(echo_) << error;
}

void ApacheFixture::TearDown() { StopAndCheck(apache_); }

// Leaves the pointer null, so TearDown does nothing more after a test that has already stopped its
// httpd here.
void ApacheFixture::StopAndCheck(std::unique_ptr<ApacheInstance>& apache) {
  if (!apache) return;
  const int status = apache->Stop();
  // Read before reset(), because the instance's destructor calls RemoveFolder on the folder that
  // holds the logs.
  const std::string logs = apache->Logs();
  tambex_nginx_test::ExpectCleanStop(
      status, logs, logs, {":emerg]", ":alert]", ":crit]", "exit signal"});
  apache.reset();
}

void ApacheFixture::StartApache(ApacheOptions options) {
  // Overwrites any upstream_port the caller set.
  options.upstream_port = echo_->port();
  std::string error;
  apache_ = ApacheInstance::Start(options, &error);
  // A fatal failure returns only from this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(apache_) << error;
}

std::unique_ptr<RawConnection> ApacheFixture::Connect() {
  std::string error;
  std::unique_ptr<RawConnection> connection =
      RawConnection::Connect(apache_->port(), &error);
  // Does not end the test: the caller may get null.
  EXPECT_TRUE(connection) << error;
  return connection;
}

RawResponse ApacheFixture::Get(RawConnection& connection,
                               const std::string& target,
                               const std::string& lines) {
  RawResponse response;
  std::string error;
  EXPECT_TRUE(connection.Get(target, lines, &response, &error)) << error;
  return response;
}

DictionaryText ApacheFixture::Offer(RawConnection& connection,
                                    const std::string& extra) {
  // `extra` is appended as it is, so each line in it needs its own CRLF.
  return Dictionary(Get(connection, "/",
                        std::string(kHost) + "x-TAMbex: supported\r\n" +
                            "Cache-Control: no-cache\r\n" +
                            kApplicationHeaders + extra));
}

DictionaryText ApacheFixture::Dictionary(const RawResponse& response) {
  EXPECT_EQ(response.status, 200);
  DictionaryText dictionary;
  // A repeated header fails here even if the value parsed below is good.
  EXPECT_EQ(response.Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_TRUE(
      DictionaryText::Parse(response.Value("x-TAMbex-Dictionary"), &dictionary))
      << response.Value("x-TAMbex-Dictionary");
  return dictionary;
}

HeaderList ApacheFixture::Echoed(const RawResponse& response) {
  HeaderList headers;
  EXPECT_TRUE(EchoUpstream::EchoedHeaders(response.body, &headers))
      << response.body;
  return headers;
}

}  // namespace tambex_apache_test
