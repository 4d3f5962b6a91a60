/*
 * Runs the reference server as a child process and turns its JSON answers into plain containers.
 * Start comes first, since it learns the port that Seen connects to. EchoedHeaders needs no
 * running echo: it parses a body the caller already holds.
 */
#include "echo_upstream.h"

#include <signal.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "raw_connection.h"

namespace tambex_nginx_test {

std::unique_ptr<EchoUpstream> EchoUpstream::Start(
    std::string* error, const std::vector<std::string>& flags) {
  std::unique_ptr<EchoUpstream> echo(new EchoUpstream());
  std::vector<std::string> argv = {TAMBEX_SERVER_BINARY, "--listen",
                                   "127.0.0.1:0", "--plain"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  echo->process_ = Subprocess::Start(argv, true, "", error);
  if (!echo->process_) return nullptr;
  const std::string announce = "listening on 127.0.0.1:";
  std::string line;
  if (!echo->process_->ReadLine(&line, 10000) ||
      line.compare(0, announce.size(), announce) != 0) {
    *error = "the echo did not announce its port: " + line;
    return nullptr;
  }
  echo->port_ =
      static_cast<uint16_t>(std::atoi(line.c_str() + announce.size()));
  return echo;
}

EchoUpstream::~EchoUpstream() { process_->Stop(SIGTERM, 5000); }

bool EchoUpstream::Seen(std::map<std::string, int>* counts,
                        std::string* error) const {
  std::unique_ptr<RawConnection> connection =
      RawConnection::Connect(port_, error);
  RawResponse response;
  if (!connection || !connection->Get("/_tambex/seen", "Host: 127.0.0.1\r\n",
                                      &response, error)) {
    return false;
  }
  // With exceptions off, malformed JSON yields a discarded value, which fails the object check
  // below; *counts is still untouched then.
  nlohmann::json seen = nlohmann::json::parse(response.body, nullptr, false);
  if (!seen.is_object()) {
    *error = "not a count: " + response.body;
    return false;
  }
  counts->clear();
  for (auto item = seen.begin(); item != seen.end(); ++item) {
    (*counts)[item.key()] = item.value().get<int>();
  }
  return true;
}

bool EchoUpstream::EchoedHeaders(const std::string& body, HeaderList* headers) {
  nlohmann::json echo = nlohmann::json::parse(body, nullptr, false);
  if (!echo.is_object() || !echo.contains("headers") ||
      !echo["headers"].is_array()) {
    return false;
  }
  headers->clear();
  // Order and repeated names are kept, which the tests compare. A malformed pair returns false
  // with earlier pairs already in *headers, so use them only on true.
  for (const auto& pair : echo["headers"]) {
    if (!pair.is_array() || pair.size() != 2) return false;
    headers->emplace_back(pair[0].get<std::string>(),
                          pair[1].get<std::string>());
  }
  return true;
}

}  // namespace tambex_nginx_test
