/*
 * Runs each test between a fresh echo upstream and an nginx that proxies to it. SetUp() must have
 * started the echo before StartNginx() can take its port, and Connect() needs the nginx that
 * StartNginx() leaves in nginx_. Requests then pass through Get(), and OfferWith() parses the
 * dictionary out of the answer.
 */
#include "nginx_fixture.h"

namespace tambex_nginx_test {

const char kHost[] = "Host: www.example.test\r\n";
const char kApplicationHeaders[] =
    "User-Agent: Mozilla/5.0 (Linux; Android 14) Mobile\r\n"
    "Accept: text/html,*/*;q=0.8\r\n"
    "Referer: https://www.example.test/start\r\n"
    "Cookie: session=0123456789abcdef; theme=dark\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n";
const std::vector<std::string> kApplicationNames = {
    "User-Agent", "Accept", "Referer", "Cookie", "Accept-Language"};
const std::string kOfferLines =
    std::string(kHost) + "x-TAMbex: supported\r\n" + kApplicationHeaders;

void NginxFixture::SetUp() {
  std::string error;
  echo_ = EchoUpstream::Start(&error);
  ASSERT_TRUE(echo_) << error;
}

void NginxFixture::TearDown() { StopAndCheck(nginx_); }

// Clearing the pointer makes a second call do nothing, so a test may stop its nginx early and
// TearDown() still works.
void NginxFixture::StopAndCheck(std::unique_ptr<NginxInstance>& nginx) {
  if (!nginx) return;
  // Both reads come before reset(), whose destructor call hands the folder holding the logs to
  // RemoveFolder().
  const std::string before = nginx->Logs();
  const int status = nginx->Stop();
  const std::string logs = nginx->Logs();
  ExpectCleanStop(status, before + logs, logs,
                  {"[alert]", "[crit]", "[emerg]", "exited on"});
  nginx.reset();
}

void NginxFixture::StartNginx(NginxOptions options) {
  options.upstream_port = echo_->port();
  std::string error;
  // Replacing an nginx that still runs destroys it with SIGKILL and skips the log check, so call
  // StopAndCheck() first. After a failed start nginx_ is null.
  nginx_ = NginxInstance::Start(options, &error);
  ASSERT_TRUE(nginx_) << error;
}

std::unique_ptr<RawConnection> NginxFixture::Connect(
    const std::string& address) {
  std::string error;
  std::unique_ptr<RawConnection> connection =
      RawConnection::Connect(nginx_->port(), &error, address);
  // The ASSERT macros need a void function, so callers must handle null themselves.
  EXPECT_TRUE(connection) << error;
  return connection;
}

std::unique_ptr<RawConnection> NginxFixture::ConnectTo(uint16_t port) {
  std::string error;
  std::unique_ptr<RawConnection> connection =
      RawConnection::Connect(port, &error);
  EXPECT_TRUE(connection) << error;
  return connection;
}

RawResponse NginxFixture::Get(RawConnection& connection,
                              const std::string& target,
                              const std::string& lines) {
  RawResponse response;
  std::string error;
  EXPECT_TRUE(connection.Get(target, lines, &response, &error)) << error;
  Answered(response);
  return response;
}

DictionaryText NginxFixture::OfferWith(RawConnection& connection,
                                       const std::string& lines) {
  return Dictionary(Get(connection, "/", "x-TAMbex: supported\r\n" + lines));
}

std::map<std::string, int> NginxFixture::Seen() {
  std::map<std::string, int> seen;
  std::string error;
  EXPECT_TRUE(echo_->Seen(&seen, &error)) << error;
  return seen;
}

DictionaryText NginxFixture::Dictionary(const RawResponse& response) {
  EXPECT_EQ(response.status, 200);
  DictionaryText dictionary;
  // The count catches a repeated header, which parsing one value could miss.
  EXPECT_EQ(response.Values("x-TAMbex-Dictionary").size(), 1u);
  EXPECT_TRUE(
      DictionaryText::Parse(response.Value("x-TAMbex-Dictionary"), &dictionary))
      << response.Value("x-TAMbex-Dictionary");
  return dictionary;
}

}  // namespace tambex_nginx_test
