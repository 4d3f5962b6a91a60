// The tools over TLS against nginx with the module on a `listen ... ssl`
// server: certificates made for the test by the openssl command (never
// kept), one for "localhost" on the server of that name and one for
// "other.invalid" on the default server of the same port, so that the
// certificate a client gets shows whether it sent the name (SNI).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nginx_fixture.h"
#include "subprocess.h"

namespace tambex_nginx_test {
namespace {

class TlsTest : public NginxFixture {
 protected:
  void SetUp() override {
    NginxFixture::SetUp();
    if (HasFatalFailure()) return;
    folder_ = MakeTempDir("tambex-tls");
    ASSERT_FALSE(folder_.empty());
    ASSERT_NO_FATAL_FAILURE(MakeCertificate("localhost", "IP:127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(MakeCertificate("other.invalid", ""));
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    NginxOptions options;
    options.servers =
        Server("other.invalid", " default_server") + Server("localhost", "");
    ASSERT_NO_FATAL_FAILURE(StartNginx(options));
  }

  void TearDown() override {
    NginxFixture::TearDown();
    std::string ignored;
    if (!folder_.empty()) RunCommand({"rm", "-rf", folder_}, &ignored);
  }

  // A self-signed certificate for `name` (and `also` in its names) and its
  // key, as NAME.pem and NAME.key.
  void MakeCertificate(const std::string& name, const std::string& also) {
    std::string output;
    const std::string names =
        "subjectAltName=DNS:" + name + (also.empty() ? "" : "," + also);
    const int status = RunCommand(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         "/CN=" + name, "-addext", names, "-keyout",
         folder_ + "/" + name + ".key", "-out", folder_ + "/" + name + ".pem"},
        &output);
    ASSERT_EQ(status, 0) << "the openssl command: " << output;
  }

  std::string Server(const std::string& name, const std::string& flags) {
    return "    server {\n        listen 127.0.0.1:" + std::to_string(port_) +
           " ssl" + flags + ";\n        server_name " + name +
           ";\n        ssl_certificate " + folder_ + "/" + name +
           ".pem;\n        ssl_certificate_key " + folder_ + "/" + name +
           ".key;\n        tambex on;\n        location / {\n"
           "            proxy_pass http://echo;\n"
           "            proxy_http_version 1.1;\n"
           "            proxy_set_header Host $http_host;\n"
           "            proxy_set_header Connection \"\";\n"
           "        }\n    }\n";
  }

  std::string Https(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_);
  }
  std::string Pem(const std::string& name) const {
    return folder_ + "/" + name + ".pem";
  }

  std::string folder_;
  uint16_t port_ = 0;
};

// tambex-client over TLS: the certificate and the name are checked, SNI
// picks the server, and the protocol runs inside (the second request goes
// with ids).
TEST_F(TlsTest, TheClientChecksTheCertificateAndItsName) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"trusted, by name",
       {"--cacert", Pem("localhost"), Https("localhost")},
       0,
       "x-TAMbex-Entries: "},
      {"--tls with HOST:PORT",
       {"--tls", "--cacert", Pem("localhost"),
        "localhost:" + std::to_string(port_)},
       0,
       "x-TAMbex-Entries: "},
      {"not trusted by the system's roots",
       {Https("localhost")},
       1,
       "is refused: self-signed certificate"},
      {"--insecure",
       {"--insecure", Https("localhost")},
       0,
       "x-TAMbex-Entries: "},
      // By address no name is sent: the default server's certificate,
      // which names neither the address nor localhost.
      {"no SNI for an address",
       {"--cacert", Pem("localhost"), Https("127.0.0.1")},
       1,
       "is refused: "},
      {"a certificate for another name",
       {"--cacert", Pem("other.invalid"), Https("127.0.0.1")},
       1,
       "is refused: IP address mismatch"},
      // nginx answers plain HTTP on its TLS port with a 400.
      {"plain HTTP to the TLS port",
       {"localhost:" + std::to_string(port_)},
       0,
       "< 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {TAMBEX_CLIENT_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("/first");
    argv.push_back("/second");
    std::string output;
    const int status = RunCommand(argv, &output);
    EXPECT_EQ(status, c.status) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
  }
}

TEST_F(TlsTest, TheCheckerPassesTheModuleOverTls) {
  std::string output;
  const int status =
      RunCommand({TAMBEX_CHECK_BINARY, "--timeout", "10", "--cacert",
                  Pem("localhost"), Https("localhost")},
                 &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(" failed, 0 skipped of "), std::string::npos) << output;
  // Without trust in the certificate nothing is checked.
  EXPECT_NE(RunCommand({TAMBEX_CHECK_BINARY, Https("localhost")}, &output), 0);
  EXPECT_NE(output.find("is refused"), std::string::npos) << output;
}

#ifdef TAMBEX_REPLAY_BINARY
TEST_F(TlsTest, EveryReplayedRequestArrivesAsSentOverTls) {
  std::string output;
  const int status = RunCommand(
      {TAMBEX_REPLAY_BINARY, TAMBEX_REPLAY_SAMPLE, "--json", "--connect",
       Https("localhost"), "--cacert", Pem("localhost")},
      &output);
  EXPECT_EQ(status, 0) << output;
  const nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << output;
  EXPECT_EQ(report["arrived_as_sent"], true);
  EXPECT_EQ(report["same_as_in_process"], true);
  EXPECT_EQ(report["totals"]["failed"], 0);
}
#endif

}  // namespace
}  // namespace tambex_nginx_test
