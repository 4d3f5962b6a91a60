// Nothing lost or altered: random application requests through the plug-in
// over kept-alive loopback connections to the reference server, while the
// server forgets connections' state, stops the protocol, starts new
// dictionaries and drops idle connections.
//
// TAMBEX_DIFFERENTIAL_REQUESTS and TAMBEX_DIFFERENTIAL_SEED run it longer
// or differently; the figures are printed at the end.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "differential.h"
#include "gtest/gtest.h"
#include "host_stand_in/platform_control.h"
#include "plugin_loader.h"
#include "reference_server.h"

namespace {

using tambex_tools::ConnectionControl;

enum class Fault { kForget, kStop, kChangeDictionary, kDrop, kCount };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kForget:
      return "state forgotten";
    case Fault::kStop:
      return "server stop";
    case Fault::kChangeDictionary:
      return "new dictionary id";
    case Fault::kDrop:
      return "idle connection dropped";
    default:
      return "?";
  }
}

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback
                                          : std::strtoull(text, nullptr, 10);
}

// Faults chosen on the client's thread for a connection, by its port, and
// applied on the server's thread when that connection's next request
// arrives.
class FaultInjector {
 public:
  explicit FaultInjector(uint64_t seed) : random_(seed) {}

  // Before each request: now and then a fault for the connection it goes
  // on.
  void MaybeSchedule(uint16_t client_port) {
    if (client_port == 0 || random_() % 100 >= kFaultPercent) return;
    Fault fault =
        static_cast<Fault>(random_() % static_cast<int>(Fault::kCount));
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[client_port] = fault;
  }

  void Apply(uint16_t client_port, ConnectionControl& control) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(client_port);
    if (found == pending_.end()) return;
    Fault fault = found->second;
    pending_.erase(found);
    switch (fault) {
      case Fault::kForget:
        control.ForgetState();
        break;
      case Fault::kStop:
        control.Stop();
        break;
      case Fault::kChangeDictionary:
        control.ChangeDictionary();
        break;
      default:
        control.DropAfterResponse();
        break;
    }
    ++applied_[fault];
  }

  std::map<Fault, int> applied() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
  }

 private:
  static constexpr unsigned kFaultPercent = 2;
  std::mt19937_64 random_;  // client thread only
  mutable std::mutex mutex_;
  std::map<uint16_t, Fault> pending_;
  std::map<Fault, int> applied_;
};

// Under the default policy, and under the comparison policy that gives an
// id to everything it may (the client's own bound then decides what it
// keeps, and it forgets pairs the server still holds).
class DifferentialTest : public ::testing::TestWithParam<bool> {};

TEST_P(DifferentialTest, NothingLostOrAlteredUnderServerFaults) {
  const bool all = GetParam();
  const uint64_t seed = FromEnvironment("TAMBEX_DIFFERENTIAL_SEED", 1);
  const uint64_t requests =
      FromEnvironment("TAMBEX_DIFFERENTIAL_REQUESTS", 3000);

  tambex_tools::ReferenceServerOptions server_options;
  server_options.seed = seed;
  if (all) server_options.policy = tambex_server::Policy::All();
  server_options.threads = 16;
  // Connections also end the ordinary way, at the server's request limit.
  server_options.keep_alive_requests = 150;
  tambex_tools::ReferenceServer server(server_options);
  std::string error;
  ASSERT_TRUE(server.Bind("127.0.0.1", 0, &error)) << error;
  FaultInjector faults(seed);
  server.set_request_hook([&](uint16_t port, ConnectionControl& control) {
    faults.Apply(port, control);
  });
  server.Start();

  host_stand_in::UnsetProperty("net.http.tambex");
  auto plugin = tambex_tools::PluginLoader::Load(
      tambex_tools::DefaultPluginPath(), &error);
  ASSERT_NE(plugin, nullptr) << error;

  tambex_tools::DifferentialOptions options;
  options.port = server.port();
  options.requests = requests;
  options.seed = seed;
  options.connections = 6;
  options.between_requests = [&](const tambex_tools::DifferentialSlot& slot) {
    faults.MaybeSchedule(slot.local_port);
  };
  tambex_tools::DifferentialReport report =
      tambex_tools::RunDifferential(plugin->manager(), options);

  std::printf("seed %llu, %s policy: %s\n",
              static_cast<unsigned long long>(seed), all ? "all" : "default",
              report.Summary().c_str());
  std::map<Fault, int> applied = faults.applied();
  std::printf("faults:");
  for (const auto& entry : applied)
    std::printf(" %s %d;", FaultName(entry.first), entry.second);
  tambex_tools::ReferenceServerCounters counters = server.counters();
  std::printf(
      "\nserver: %zu requests, %zu offers, %zu compressed, %zu rejected, "
      "%zu client stops, %zu dictionaries, %zu stops, %zu drops\n",
      counters.requests, counters.offers, counters.compressed,
      counters.rejected, counters.client_stops, counters.dictionaries,
      counters.stops, counters.drops);

  std::string failures;
  for (const std::string& failure : report.failures) failures += failure + "\n";
  EXPECT_EQ(report.failure_count, 0u) << failures;
  EXPECT_EQ(report.requests, requests);
  // The run exercised what it is meant to: compression, and every fault.
  EXPECT_GT(report.compressed, requests / 4);
  if (requests >= 1000) {
    for (int f = 0; f < static_cast<int>(Fault::kCount); ++f)
      EXPECT_GT(applied[static_cast<Fault>(f)], 0)
          << FaultName(static_cast<Fault>(f));
    EXPECT_GT(report.resends, 0u);
    EXPECT_GT(report.reconnects, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, DifferentialTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AllPolicy" : "DefaultPolicy";
                         });

}  // namespace
