// `nginx -t` on configurations using the module's directives: good values
// pass, bad ones are refused with a message that names the problem.

#include <gtest/gtest.h>

#include <string>

#include "nginx_instance.h"

namespace tambex_nginx_test {
namespace {

// Builds options that differ from the defaults in the directives under test and the upstream port,
// so a refusal can be put down to those directives. Locations may be left out when only the server
// block matters.
NginxOptions ConfigWith(const std::string& server_directives,
                        const std::string& locations = "") {
  NginxOptions options;
  options.server_directives = server_directives;
  options.locations = locations;
  // Nothing has to listen here: the configuration is only tested, and no request is ever proxied
  // to the port.
  options.upstream_port = 9;
  return options;
}

TEST(ConfigTest, GoodDirectivesPass) {
  // The address list mixes IPv4 and IPv6, networks and single addresses, and the bare word unix:.
  // The 64k is the largest dictionary size accepted, as the refused 65537 in the next test shows.
  NginxOptions options = ConfigWith(
      "tambex on;\n"
      "tambex_never_id X-Request-Id Authorization;\n"
      "tambex_max_dictionary 64k;\n"
      "tambex_shared_from 10.0.0.0/8 192.0.2.7 2001:db8::/32 ::1 unix:;\n");
  // This one belongs at http level; the next test expects it to be refused inside a server block.
  options.http_directives = "tambex_worker_memory 256m;\n";
  std::string output;
  EXPECT_EQ(NginxInstance::Check(options, &output), 0) << output;
}

TEST(ConfigTest, BadValuesAreRefusedWithAClearMessage) {
  struct Case {
    const char* server_directives;
    const char* locations;
    const char* message;
  };
  // Each row fills either the server directives or the locations, and leaves the other empty. The
  // sizes 0 and 65537 sit just outside the range, 64k being 65536. Where a list holds a good value
  // before a bad one, the message has to name the bad one.
  const Case cases[] = {
      {"tambex maybe;\n", "", "it must be \"on\" or \"off\""},
      {"tambex;\n", "", "invalid number of arguments in \"tambex\""},
      {"tambex_max_dictionary lots;\n", "",
       "\"tambex_max_dictionary\" directive invalid value"},
      {"tambex_max_dictionary 0;\n", "", "must be between 1 and 64k"},
      {"tambex_max_dictionary 65537;\n", "", "must be between 1 and 64k"},
      {"tambex_max_dictionary 1m;\n", "", "must be between 1 and 64k"},
      {"tambex_shared_from 10.0.0.0/8 lb.example;\n", "",
       "invalid address or network \"lb.example\" in \"tambex_shared_from\""},
      {"tambex_shared_from 10.0.0.0/33;\n", "",
       "invalid address or network \"10.0.0.0/33\""},
      {"tambex_shared_from;\n", "",
       "invalid number of arguments in \"tambex_shared_from\""},
      {"", "location /x { tambex_shared_from 10.0.0.1; }\n",
       "\"tambex_shared_from\" directive is not allowed here"},
      {"tambex_never_id X-Good Bad:Name;\n", "",
       "invalid header name \"Bad:Name\" in \"tambex_never_id\""},
      {"tambex_never_id;\n", "",
       "invalid number of arguments in \"tambex_never_id\""},
      {"", "location /x { tambex on; }\n",
       "\"tambex\" directive is not allowed here"},
      {"tambex_shared_from unix:/run/lb.sock;\n", "",
       "invalid address or network \"unix:/run/lb.sock\""},
      // One budget for all of a worker's connections, whatever block
      // they reach.
      {"tambex_worker_memory 8m;\n", "",
       "\"tambex_worker_memory\" directive is not allowed here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_directives + std::string(c.locations));
    std::string output;
    // A non-zero status alone could come from an unrelated failure, so the output must also
    // contain the row's message.
    EXPECT_NE(NginxInstance::Check(ConfigWith(c.server_directives, c.locations),
                                   &output),
              0);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace tambex_nginx_test
