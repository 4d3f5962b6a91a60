/*
 * Runs curl as a child process and judges it by its exit code; a test calls CurlSpeaksHttp2 first
 * and skips when it returns false.
 */
#include "http2_get.h"

#include "server_process.h"
#include "subprocess.h"
#include "test_environment.h"

namespace tambex_nginx_test {

bool CurlSpeaksHttp2() {
  std::string output;
  return tambex_test::RunCommand({"/usr/bin/curl", "--version"}, &output) ==
             0 &&
         output.find("HTTP2") != std::string::npos;
}

bool Http2Get(uint16_t port, const std::string& header, Http2Answer* answer,
              std::string* output) {
  const std::string folder = tambex_test::MakeTempDir();
  const std::string head = folder + "/head", body = folder + "/body";
  // Without --fail, curl exits 0 on an HTTP error status too, so a 404 still returns true and
  // shows in answer->head.
  const bool ok =
      tambex_test::RunCommand(
          {"/usr/bin/curl", "-sS", "--http2-prior-knowledge", "-D", head, "-o",
           body, "-H", "X-Before: 1", "-H", header, "-H", "X-After: 2",
           "http://127.0.0.1:" + std::to_string(port) + "/"},
          output) == 0;
  if (ok) {
    answer->head = ReadFile(head);
    answer->body = ReadFile(body);
  }
  RemoveFolder(folder, nullptr);
  return ok;
}

}  // namespace tambex_nginx_test
