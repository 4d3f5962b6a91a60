/*
 * Drives generated requests through real connections to an echoing server and checks that what the
 * server saw equals what was meant. Requests go out in turn over a fixed set of connections, and
 * each answer is compared with its request as soon as it arrives. When all are sent, the server's
 * table of seen test ids is read to confirm that each request reached the application exactly
 * once. Mismatches are gathered in the report and do not end the run.
 */
#include "differential.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "http_connection.h"
#include "nlohmann/json.hpp"
#include "request_generator.h"

namespace tambex_tools {
namespace {

// Bounds the messages kept, not the failures counted: with 80 failures the report holds 50
// messages and a failure_count of 80.
constexpr std::size_t kMaxMessages = 50;
// Longest value quoted whole in a failure message.
constexpr std::size_t kQuoteBytes = 120;
// Answers with a JSON object that maps each test id to the number of times it reached the
// application.
constexpr char kSeenPath[] = "/_tambex/seen";

using HeaderSet = std::multiset<std::pair<std::string, std::string>>;

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A 200-byte value becomes its first 120 bytes followed by "... (200 bytes)".
std::string Quote(const std::string& text) {
  if (text.size() <= kQuoteBytes) return text;
  return text.substr(0, kQuoteBytes) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

void Fail(DifferentialReport* report, const std::string& message) {
  ++report->failure_count;
  if (report->failures.size() < kMaxMessages)
    report->failures.push_back(message);
}

// The value of header `name` (lower case) in a request head as sent, or
// null.
bool HeadValue(const std::string& head, const std::string& name,
               std::string* value) {
  // Starting at the first line break skips the request line. Each round resumes at the break that
  // ended the line before, and the empty line that closes the head ends the search.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    std::string line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == name) {
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      *value = v == std::string::npos ? "" : line.substr(v);
      return true;
    }
    pos = end;
  }
  return false;
}

// Both sets are sorted multisets, so repeats count: a header sent twice and seen once shows as one
// missing. A changed value shows as one missing and one unexpected.
std::string Difference(const HeaderSet& expected, const HeaderSet& seen) {
  std::string out;
  HeaderSet missing, extra;
  std::set_difference(expected.begin(), expected.end(), seen.begin(),
                      seen.end(), std::inserter(missing, missing.end()));
  std::set_difference(seen.begin(), seen.end(), expected.begin(),
                      expected.end(), std::inserter(extra, extra.end()));
  for (const auto& h : missing)
    out += " missing [" + h.first + ": " + Quote(h.second) + "]";
  for (const auto& h : extra)
    out += " unexpected [" + h.first + ": " + Quote(h.second) + "]";
  return out;
}

// Holds a reference to the options, which must outlive it. The report accumulates over the
// object's life, so each run takes a new object.
class Run {
 public:
  Run(net::ITamBexManager* manager, const DifferentialOptions& options)
      : manager_(manager),
        options_(options),
        generator_(options.seed, options.connections) {
    for (const std::string& name : options.ignored_headers)
      ignored_.insert(Lower(name));
    // Test ids unique to this run, so that a server that served other runs
    // still tells this one's apart.
    std::random_device entropy;
    // With seed 7 and a draw of 42 the prefix is "run7-42-" and the first test id "run7-42-0".
    prefix_ = "run" + std::to_string(options.seed) + "-" +
              std::to_string(entropy() % 1000000) + "-";
  }

  DifferentialReport Go() {
    // The closes have an engine of their own, so deciding on them takes no draws from generator_.
    std::mt19937_64 closer(options_.seed ^ 0x636c6f7365ull);
    std::vector<std::unique_ptr<HttpConnection>> connections;
    for (std::size_t i = 0; i < options_.connections; ++i)
      connections.push_back(std::make_unique<HttpConnection>(
          manager_, options_.host, options_.port));
    std::vector<std::string> sent_ids;
    for (std::size_t i = 0; i < options_.requests; ++i) {
      // Goes round the connections in turn: with three of them, requests 0, 3 and 6 share the
      // first. There must be at least one, which RunDifferential() sees to.
      std::size_t c = i % connections.size();
      HttpConnection& connection = *connections[c];
      // The draw lies between 0 and 0.999999, so a rate of 0 closes nothing and a rate of 1 closes
      // an open connection before each request.
      if (connection.connected() &&
          static_cast<double>(closer() % 1000000) / 1e6 <
              options_.client_close_rate)
        connection.Close();
      if (options_.between_requests)
        options_.between_requests({i, c, connection.local_port()});
      std::string test_id = prefix_ + std::to_string(i);
      // Noted before sending, so a request that could not be sent is still looked for in the seen
      // table.
      sent_ids.push_back(test_id);
      SendAndCheck(connection, generator_.Next(c, test_id), test_id);
    }
    for (const auto& connection : connections)
      report_.connections_opened += connection->connections_opened();
    // Comes after the connections are summed, so the one opened to read the table is not in the
    // total.
    CheckSeen(sent_ids);
    return report_;
  }

 private:
  void SendAndCheck(HttpConnection& connection, const Request& request,
                    const std::string& test_id) {
    ++report_.requests;
    Exchange exchange;
    std::string error;
    if (!connection.Send(request, &exchange, &error)) {
      Fail(&report_, test_id + ": not sent: " + error);
      return;
    }
    std::string plain_head =
        request.method + " " + request.target + " HTTP/1.1\r\n";
    net::HttpRequestHeaders plain = request.headers;
    if (!request.body.empty()) {
      ++report_.bodies;
      report_.body_bytes += request.body.size();
      // A body brings a Content-Length that the generated headers lack, so it is added both to the
      // baseline size and to the headers expected in the echo.
      plain.SetHeader("Content-Length", std::to_string(request.body.size()));
    }
    // The size of the head without the protocol: request line, header lines and the two bytes of
    // the closing empty line. "GET / HTTP/1.1" with its line break adds 16.
    std::size_t plain_bytes = plain_head.size() + plain.WireSize() + 2;
    std::size_t sent_bytes = exchange.first_wire_head_bytes;
    // A resent request pays for both heads but has its plain size counted once, so the cost of
    // resending shows in the ratio.
    if (exchange.resent) {
      ++report_.resends;
      sent_bytes += exchange.wire_head.size();
    }
    report_.plain_head_bytes += plain_bytes;
    report_.sent_head_bytes += sent_bytes;
    if (exchange.reconnected) ++report_.reconnects;
    report_.response_protocol_bytes += exchange.response_protocol_bytes;
    std::string value;
    if (HeadValue(exchange.first_wire_head, "x-tambex", &value))
      ++report_.offers;
    // Judged by the first head, so a request that went out compressed and was then resent in full
    // still counts as compressed, with the bytes of both heads.
    if (HeadValue(exchange.first_wire_head, "x-tambex-entries", &value)) {
      ++report_.compressed;
      report_.compressed_plain_head_bytes += plain_bytes;
      report_.compressed_sent_head_bytes += sent_bytes;
    }
    CheckEcho(request, plain, exchange, test_id);
  }

  void CheckEcho(const Request& request, const net::HttpRequestHeaders& sent,
                 const Exchange& exchange, const std::string& test_id) {
    if (exchange.status_code != 200) {
      Fail(&report_,
           test_id + ": answered " + std::to_string(exchange.status_code));
      return;
    }
    // Parsing without exceptions yields a discarded value on bad input. The object test must come
    // before the lookup by key, which throws on other types; a missing "headers" becomes null and
    // fails the array test.
    nlohmann::json echo = nlohmann::json::parse(exchange.body, nullptr, false);
    if (echo.is_discarded() || !echo.is_object() ||
        !echo["headers"].is_array()) {
      Fail(&report_, test_id + ": not an echo: " + Quote(exchange.body));
      return;
    }
    // A missing member compares unequal and is reported as a change. There is no return here, so
    // the headers are checked as well.
    if (echo["method"] != request.method || echo["target"] != request.target ||
        echo["body_bytes"] != request.body.size()) {
      Fail(&report_,
           test_id + ": request line or body changed: " + Quote(echo.dump()));
    }
    std::string value;
    // Looks at the last head sent, since that is the one the answer belongs to.
    bool offer = HeadValue(exchange.wire_head, "x-tambex", &value);
    HeaderSet expected, seen;
    std::vector<std::string> seen_cache_control;
    for (const auto& header : sent.headers()) {
      std::string name = Lower(header.name);
      // An offer travels with its own Cache-Control, so that header is left out of both sets and
      // checked separately below.
      if (ignored_.count(name) || (offer && name == "cache-control")) continue;
      expected.emplace(name, header.value);
    }
    for (const auto& pair : echo["headers"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
          !pair[1].is_string()) {
        Fail(&report_, test_id + ": malformed header in the echo");
        return;
      }
      std::string name = Lower(pair[0].get<std::string>());
      if (ignored_.count(name)) continue;
      if (offer && name == "cache-control") {
        seen_cache_control.push_back(pair[1].get<std::string>());
        continue;
      }
      seen.emplace(name, pair[1].get<std::string>());
    }
    // Exactly one value must have arrived; none, a repeat or another value fails.
    if (offer && seen_cache_control != std::vector<std::string>{"no-cache"})
      Fail(&report_, test_id + ": the offer's Cache-Control is not no-cache");
    // The order of headers and the case of their names do not matter, while values and repeats
    // must match exactly.
    if (expected != seen)
      Fail(&report_,
           test_id + ": headers changed:" + Difference(expected, seen));
  }

  void CheckSeen(const std::vector<std::string>& sent_ids) {
    HttpConnection connection(manager_, options_.host, options_.port);
    Request request;
    request.target = kSeenPath;
    request.headers.SetHeader(
        "Host", options_.host + ":" + std::to_string(options_.port));
    Exchange exchange;
    std::string error;
    // Sent directly and not through SendAndCheck(), so this request stays out of the report's
    // figures.
    if (!connection.Send(request, &exchange, &error)) {
      Fail(&report_, "seen table not read: " + error);
      return;
    }
    nlohmann::json seen = nlohmann::json::parse(exchange.body, nullptr, false);
    if (seen.is_discarded() || !seen.is_object()) {
      Fail(&report_, "seen table unreadable: " + Quote(exchange.body));
      return;
    }
    std::set<std::string> ours(sent_ids.begin(), sent_ids.end());
    for (const std::string& id : sent_ids) {
      auto found = seen.find(id);
      // An id that is absent or has no integer count is taken as 0 and reported as reaching the
      // application 0 times.
      int count = found == seen.end() || !found->is_number_integer()
                      ? 0
                      : found->get<int>();
      if (count != 1)
        Fail(&report_, id + ": reached the application " +
                           std::to_string(count) + " times");
    }
    // The opposite check: an id with this run's prefix that was not sent is a failure. Ids of
    // other runs lack the prefix and are passed over.
    for (auto it = seen.begin(); it != seen.end(); ++it) {
      if (it.key().compare(0, prefix_.size(), prefix_) == 0 &&
          ours.count(it.key()) == 0)
        Fail(&report_, it.key() + ": reached the application, never sent");
    }
  }

  net::ITamBexManager* manager_;
  const DifferentialOptions& options_;
  RequestGenerator generator_;
  std::set<std::string> ignored_;
  std::string prefix_;
  DifferentialReport report_;
};

}  // namespace

std::string DifferentialReport::Summary() const {
  char text[2048];
  // A run with no compressed requests has a whole of 0 and reports 0.000 instead of dividing by
  // zero; 300 of 1200 bytes gives 0.250.
  auto ratio_of = [](std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / whole;
  };
  std::snprintf(
      text, sizeof(text),
      "%zu requests (%zu with bodies, %zu body bytes) on %zu TCP connections: "
      "%zu offers, %zu compressed, %zu resent in full, %zu reconnects; "
      "request heads %zu bytes plain, %zu sent (%.3f of plain), of which "
      "the compressed requests' %zu plain, %zu sent (%.3f); "
      "%zu bytes of protocol headers in answers; %zu failures",
      requests, bodies, body_bytes, connections_opened, offers, compressed,
      resends, reconnects, plain_head_bytes, sent_head_bytes,
      ratio_of(sent_head_bytes, plain_head_bytes), compressed_plain_head_bytes,
      compressed_sent_head_bytes,
      ratio_of(compressed_sent_head_bytes, compressed_plain_head_bytes),
      response_protocol_bytes, failure_count);
  return text;
}

DifferentialReport RunDifferential(net::ITamBexManager* manager,
                                   const DifferentialOptions& options) {
  // Works on a copy so that zero connections can be raised to one, without which Go() would take a
  // remainder by zero. The copy outlives the Run that refers to it.
  DifferentialOptions checked = options;
  if (checked.connections == 0) checked.connections = 1;
  return Run(manager, checked).Go();
}

}  // namespace tambex_tools
