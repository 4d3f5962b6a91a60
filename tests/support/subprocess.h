// A child process a test starts and stops by its own process id.
//
// Used to run servers and tools: the test owns the
// process from Start() until Stop() or destruction, so it never depends on
// a daemon already running or on a fixed port. A child never outlives its
// test: the destructor kills it when a failed assertion leaves the test
// early, and the kernel kills it when the test process itself dies.

#ifndef TESTS_SUPPORT_SUBPROCESS_H_
#define TESTS_SUPPORT_SUBPROCESS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tambex_test {

class Subprocess {
 public:
  // Starts `argv` (argv[0] is the program, looked up in PATH without a
  // slash). With `capture_stdout`
  // the child's standard output can be read with ReadLine(); its standard
  // error goes to `stderr_path` when not empty. Null with *error set when
  // the program cannot be started.
  static std::unique_ptr<Subprocess> Start(const std::vector<std::string>& argv,
                                           bool capture_stdout,
                                           const std::string& stderr_path,
                                           std::string* error);
  // Kills the child (SIGKILL) when it still runs, and reaps it.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }

  // One line of the child's standard output, without its newline. False
  // when none came within `timeout_ms` or the output ended.
  bool ReadLine(std::string* line, int timeout_ms);

  // Whether the child has not exited yet.
  bool Running();

  // Waits up to `timeout_ms` for the child to exit; true once it has.
  bool WaitForExit(int timeout_ms);

  // Sends `signal` and waits up to `timeout_ms` for the child to exit.
  // Returns its exit status (128 + signal number when a signal ended it),
  // or -1 when it did not exit in time (it is then killed).
  int Stop(int signal, int timeout_ms);

 private:
  Subprocess(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}
  bool Reap(bool wait);

  pid_t pid_;
  int stdout_fd_;
  int status_ = -1;
  bool exited_ = false;
  std::string buffered_;
};

// Runs `argv` to its end; returns its exit status (-1 when it could not
// run) and its standard output and error, merged, in *output.
int RunCommand(const std::vector<std::string>& argv, std::string* output);

// Runs `argv` to its end and returns the lines of its standard output,
// without their newlines; its standard error goes to the test's. None when
// it cannot run.
std::vector<std::string> OutputLines(const std::vector<std::string>& argv);

}  // namespace tambex_test

#endif  // TESTS_SUPPORT_SUBPROCESS_H_
