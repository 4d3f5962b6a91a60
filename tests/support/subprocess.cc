/*
 * Starts child processes with fork and exec, reads their output through pipes and collects their
 * exit status. A Subprocess is made by Start() and then polled; its other methods learn of the
 * child's end through Reap(), which waits for it once and remembers the result. Run() is the
 * one-shot form behind RunCommand() and OutputLines(): it reads the output to its end and then
 * waits.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tambex_test {
namespace {

// The pointers borrow the strings of argv, which must outlive them; execvp needs the null at the
// end. Callers build the list before fork(), so the child need not allocate memory.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Exit code 3 gives 3, and death by SIGKILL (9) gives 137, as a shell reports it.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// Returns only once the child has run exec or failed to, so a missing program is reported here and
// not as an early exit.
std::unique_ptr<Subprocess> Subprocess::Start(
    const std::vector<std::string>& argv, bool capture_stdout,
    const std::string& stderr_path, std::string* error) {
  int out[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold back
  // the end of output. The copy dup2 makes has no such flag and survives exec.
  if (capture_stdout && pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Reports an exec failure through a close-on-exec pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<char*> args = ArgvPointers(argv);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    // Killed with the test process, even when that dies before its
    // destructors run (a crash, an abort, a timeout of the test runner).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id shows that.
    if (getppid() != parent) _exit(127);
    if (capture_stdout) dup2(out[1], STDOUT_FILENO);
    if (!stderr_path.empty()) {
      int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) dup2(fd, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // Reached only when exec failed. A successful exec closes the report pipe, and the parent
    // reads 0 bytes.
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  // The parent's own write end must go first, or the read below would not see the end of the pipe
  // after a successful exec.
  close(report[1]);
  int err = 0;
  ssize_t n = read(report[0], &err, sizeof err);
  close(report[0]);
  if (capture_stdout) close(out[1]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    *error = "cannot run " + argv[0] + ": " + std::strerror(err);
    // The failed child has to be reaped, or it would stay a zombie.
    waitpid(pid, nullptr, 0);
    if (capture_stdout) close(out[0]);
    return nullptr;
  }
  return std::unique_ptr<Subprocess>(
      new Subprocess(pid, capture_stdout ? out[0] : -1));
}

Subprocess::~Subprocess() {
  // A reaped child's process id may be given to another process, so the signal is sent only while
  // Reap() finds the child unreaped.
  if (!Reap(false)) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// The status can be collected only once, so exited_ ends later calls early. Without `wait`,
// waitpid returns 0 for a running child and this gives false.
bool Subprocess::Reap(bool wait) {
  if (exited_) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (r == pid_) {
    exited_ = true;
    status_ = DecodeStatus(status);
  }
  return exited_;
}

// Keeps what follows the newline for the next call: reading "a\nb" returns "a" and leaves "b". A
// last line without a newline stays in the buffer and is not returned.
bool Subprocess::ReadLine(std::string* line, int timeout_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    if (stdout_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative wait from reaching poll(), which would take it as no limit.
    if (left.count() <= 0) return false;
    pollfd p = {stdout_fd_, POLLIN, 0};
    // A timeout or an interrupting signal goes round again, where the deadline decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool Subprocess::Running() { return !Reap(false); }

bool Subprocess::WaitForExit(int timeout_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child that had already exited gets no signal, and its recorded status is returned.
int Subprocess::Stop(int signal, int timeout_ms) {
  if (!Reap(false)) kill(pid_, signal);
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

namespace {

// Runs `argv` to its end with its standard output (and, with
// `merge_stderr`, its standard error) in *output; its exit status, -1 when
// it could not run.
int Run(const std::vector<std::string>& argv, bool merge_stderr,
        std::string* output) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (merge_stderr) dup2(out[1], STDERR_FILENO);
    // A program that cannot be executed therefore shows as status 127; -1 is left for a failed
    // pipe or fork.
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  output->clear();
  char chunk[4096];
  ssize_t n;
  // Read to the end before waiting: a child with more output than the pipe holds would otherwise
  // block while this process waits for it.
  while ((n = read(out[0], chunk, sizeof chunk)) > 0)
    output->append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return DecodeStatus(status);
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv, std::string* output) {
  return Run(argv, true, output);
}

std::vector<std::string> OutputLines(const std::vector<std::string>& argv) {
  std::string output;
  std::vector<std::string> lines;
  if (Run(argv, false, &output) < 0) return lines;
  std::string::size_type pos = 0;
  // "a\n\nb\n" gives "a", "" and "b"; the final newline adds no empty line.
  while (pos < output.size()) {
    std::string::size_type end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace tambex_test
