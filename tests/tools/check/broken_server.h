// A small HTTP/1.1 echo server on the server library for the checker's own
// tests: served correctly it keeps every rule of the contract; with one
// rule named it breaks exactly that one, so that a test can show that the
// case for the rule fails and only that case.
//
// One thread accepts and one serves each connection; Stop() (or the
// destructor) closes them all and waits for the threads.

#ifndef TESTS_CHECK_BROKEN_SERVER_H_
#define TESTS_CHECK_BROKEN_SERVER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tambex_check_test {

class BrokenServer {
 public:
  // `broken`: the case number whose rule the server breaks; "" for none,
  // "plain" for a server that never takes part, "no echo" for one whose
  // application answers "ok" instead of its echo, "close after rejection"
  // for one that keeps every rule and closes the connection after each
  // rejection, "id order" for one that expands listed ids in the order of
  // their numbers instead of the listed order, "lossy echo" for one whose
  // application loses every expanded header and whose echo lower-cases
  // names, "unreadable dictionary" for one whose offer's dictionary carries
  // a piece that is no entry, "stop after offer" for one that stops the
  // protocol (x-TAMbex-Stop: 1) on the answer after every offer's, "merge
  // repeats" for one that keeps every rule and hands its application the
  // repeated lines of every request, sent in full or not, as one line of
  // the values joined by ", " (as httpd does).
  explicit BrokenServer(std::string broken);
  ~BrokenServer();
  BrokenServer(const BrokenServer&) = delete;
  BrokenServer& operator=(const BrokenServer&) = delete;

  // Listens on a free loopback port; false when it cannot.
  bool Start();
  uint16_t port() const { return port_; }
  void Stop();

  // The case numbers this server knows how to break.
  static const std::vector<std::string>& Breakable();

 private:
  void Accept();
  void Serve(int fd);

  const std::string broken_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;  // guards what follows
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  bool stopping_ = false;
};

}  // namespace tambex_check_test

#endif  // TESTS_CHECK_BROKEN_SERVER_H_
