// What every server with the module keeps, whichever server it is: test
// bodies that the nginx and the Apache suites run against their own
// server, each started by its own fixture.

#ifndef NGINX_TESTS_CONTRACT_CHECKS_H_
#define NGINX_TESTS_CONTRACT_CHECKS_H_

#include <string>
#include <vector>

namespace tambex_nginx_test {

// Replays `har` with `replay_binary` through the server at `address`
// (HOST:PORT) and in process, and fails the calling test unless every
// request arrived as sent, none failed, and the totals equal those of the
// run in process.
void ExpectReplayAsInProcess(const std::string& replay_binary,
                             const std::string& har,
                             const std::string& address);

// Runs tambex-check (`check_binary`) against the server at `address` with
// `timeout_seconds` per case, and fails the calling test unless exactly the
// cases in `failing` fail (none skipped): a server whose HTTP layer does a
// case differently for every request, sent in full or not, names it.
void ExpectCheckCases(const std::string& check_binary,
                      const std::string& address, int timeout_seconds,
                      const std::vector<std::string>& failing);

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_CONTRACT_CHECKS_H_
