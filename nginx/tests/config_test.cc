// `nginx -t` on configurations using the module's directives: good values
// pass, bad ones are refused with a message that names the problem.

#include <gtest/gtest.h>

#include <string>

#include "nginx_instance.h"

namespace tambex_nginx_test {
namespace {

NginxOptions ConfigWith(const std::string& server_directives,
                        const std::string& locations = "") {
  NginxOptions options;
  options.server_directives = server_directives;
  options.locations = locations;
  options.upstream_port = 9;
  return options;
}

TEST(ConfigTest, GoodDirectivesPass) {
  std::string output;
  EXPECT_EQ(NginxInstance::Check(
                ConfigWith("tambex on;\n"
                           "tambex_never_id X-Request-Id Authorization;\n"
                           "tambex_max_dictionary 8k;\n"),
                &output),
            0)
      << output;
}

TEST(ConfigTest, BadValuesAreRefusedWithAClearMessage) {
  struct Case {
    const char* server_directives;
    const char* locations;
    const char* message;
  };
  const Case cases[] = {
      {"tambex maybe;\n", "", "it must be \"on\" or \"off\""},
      {"tambex;\n", "", "invalid number of arguments in \"tambex\""},
      {"tambex_max_dictionary lots;\n", "",
       "\"tambex_max_dictionary\" directive invalid value"},
      {"tambex_max_dictionary 0;\n", "", "must be between 1 and 1m"},
      {"tambex_max_dictionary 2m;\n", "", "must be between 1 and 1m"},
      {"tambex_never_id X-Good Bad:Name;\n", "",
       "invalid header name \"Bad:Name\" in \"tambex_never_id\""},
      {"tambex_never_id;\n", "",
       "invalid number of arguments in \"tambex_never_id\""},
      {"", "location /x { tambex on; }\n",
       "\"tambex\" directive is not allowed here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_directives + std::string(c.locations));
    std::string output;
    EXPECT_NE(NginxInstance::Check(ConfigWith(c.server_directives, c.locations),
                                   &output),
              0);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace tambex_nginx_test
