// What a test takes from the machine it runs on: a loopback port, a
// connection to a server on loopback, and a temporary folder of its own.

#ifndef TESTS_SUPPORT_TEST_ENVIRONMENT_H_
#define TESTS_SUPPORT_TEST_ENVIRONMENT_H_

#include <cstdint>
#include <string>

namespace tambex_test {

// A free loopback port: bound, read and released (another process may take
// it before it is used again, so a server started on it must be retried on
// another when its bind fails). 0 when none could be had.
uint16_t FreePort();

// A socket connected to `port` on 127.0.0.1 (close-on-exec); -1 when it
// cannot be made or the connect fails.
int ConnectLoopback(uint16_t port);

// A fresh, empty folder under $TMPDIR (else /tmp) whose name begins with
// `prefix`; "" when it cannot be made.
std::string MakeTempDir(const std::string& prefix = "tambex-test");

}  // namespace tambex_test

#endif  // TESTS_SUPPORT_TEST_ENVIRONMENT_H_
