/*
 * Forks workers and talks to each over two pipes, one carrying indices as decimal lines, the other
 * one result line per index. Run loops on the calling thread: it gives idle workers an index,
 * polls the result pipes, stores what arrives by index, and passes on the unbroken run that starts
 * at `next_out`. A closed result pipe tells it that a worker ended; Ended then reaps the process
 * and Start forks another. Since a worker holds one index at a time, a result line needs no index
 * of its own.
 */
#include "worker_pool.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace tambex_replay {

namespace {

// Results a worker may finish ahead of the oldest one not yet handed on.
constexpr std::size_t kAheadPerWorker = 4;

// A pipe may take only part of the text per call, so this continues from `done`; false means the
// text may be partly written.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One worker: it reads indices, one a line, and writes one result a line.
struct Worker {
  pid_t pid = -1;
  int to = -1;    // indices to it
  int from = -1;  // results from it
  bool busy = false;
  std::size_t index = 0;  // the index it holds when busy
  std::string pending;    // a result read in part
};

// The worker's side: never returns.
[[noreturn]] void Serve(int in, int out, const WorkerPool::Work& work) {
  std::string line;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input is the normal way to stop. `_exit` skips the exit handlers and stdio buffers
    // inherited from the parent.
    if (n <= 0) _exit(0);
    line.append(buffer, static_cast<std::size_t>(n));
    std::string::size_type end;
    // A read may end inside a number: "1" stays in `line` until "2\n" arrives, and only then is
    // index 12 run.
    while ((end = line.find('\n')) != std::string::npos) {
      const std::size_t index = std::stoul(line.substr(0, end));
      line.erase(0, end + 1);
      std::string result = work(index);
      result += '\n';
      if (!WriteAll(out, result)) _exit(1);
    }
  }
}

bool Start(Worker* worker, const WorkerPool::Work& work,
           const std::vector<Worker>& others) {
  int to[2], from[2];
  if (pipe(to) != 0) return false;
  if (pipe(from) != 0) {
    close(to[0]);
    close(to[1]);
    return false;
  }
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(to[0]);
    close(to[1]);
    close(from[0]);
    close(from[1]);
    return false;
  }
  if (pid == 0) {
    close(to[1]);
    close(from[0]);
    // Inherited copies of a sibling's pipe would keep its input open after the parent closes it,
    // so the sibling would never see end of input and Ended would wait forever.
    for (const Worker& other : others) {
      if (other.to >= 0) close(other.to);
      if (other.from >= 0) close(other.from);
    }
    Serve(to[0], from[1], work);
  }
  // With the child's write end still open here, reading `from` would never report that the child
  // ended.
  close(to[0]);
  close(from[1]);
  worker->pid = pid;
  worker->to = to[1];
  worker->from = from[0];
  worker->busy = false;
  worker->pending.clear();
  return true;
}

// Waits for the worker that ended and says how.
std::string Ended(Worker* worker) {
  // Closing comes before waiting: an idle worker exits only once its input ends.
  close(worker->to);
  close(worker->from);
  worker->to = worker->from = -1;
  int status = 0;
  while (waitpid(worker->pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker->pid = -1;
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

// Prefers the affinity mask, which can be smaller than the number of online processors; falls back
// to that number, and to 1 if it is unknown too.
std::size_t WorkerPool::Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

bool WorkerPool::Run(std::size_t count, std::size_t jobs, const Work& work,
                     const Done& done, std::string* error) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) done(i, work(i), "");
    return true;
  }
  if (jobs > count) jobs = count;
  // A worker gone while a result is written to it must not end this one.
  signal(SIGPIPE, SIG_IGN);
  std::vector<Worker> workers(jobs);
  for (Worker& worker : workers) {
    if (!Start(&worker, work, workers)) {
      *error = std::string("cannot start a worker: ") + std::strerror(errno);
      for (Worker& started : workers) {
        if (started.pid > 0) Ended(&started);
      }
      return false;
    }
  }
  struct Result {
    std::string text;
    std::string crashed;
  };
  std::map<std::size_t, Result> waiting;  // finished ahead of `next_out`
  std::size_t next_in = 0, next_out = 0;
  // With 3 jobs this is 12: while index 5 is outstanding, nothing above 16 is handed out, which
  // bounds `waiting`.
  const std::size_t ahead = kAheadPerWorker * jobs;
  while (next_out < count) {
    // Hand out indices to idle workers, no further ahead than allowed.
    for (Worker& worker : workers) {
      if (worker.pid < 0 || worker.busy || next_in >= count ||
          next_in >= next_out + ahead) {
        continue;
      }
      // Marked before the write, so that if the write fails the index is still reported as crashed
      // when the pipe's end is read.
      worker.busy = true;
      worker.index = next_in++;
      if (!WriteAll(worker.to, std::to_string(worker.index) + "\n")) {
        // Seen as its end below.
      }
    }
    std::vector<pollfd> polls;
    bool alive = false;
    // Entries match `workers` by position; poll ignores the -1 descriptor of a worker that could
    // not be restarted.
    for (const Worker& worker : workers) {
      polls.push_back({worker.from, POLLIN, 0});
      alive = alive || worker.pid > 0;
    }
    if (!alive) {
      *error = "every worker ended and none could be started again";
      return false;
    }
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      *error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    for (std::size_t w = 0; w < workers.size(); ++w) {
      if (polls[w].revents == 0) continue;
      Worker& worker = workers[w];
      char buffer[1 << 16];
      const ssize_t n = ::read(worker.from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string how = Ended(&worker);
        // The lost index is not retried; its empty result and the reason take its place in the
        // order.
        if (worker.busy) waiting[worker.index] = {"", how};
        Start(&worker, work, workers);
        continue;
      }
      worker.pending.append(buffer, static_cast<std::size_t>(n));
      const std::string::size_type end = worker.pending.find('\n');
      if (end == std::string::npos) continue;
      waiting[worker.index] = {worker.pending.substr(0, end), ""};
      worker.pending.erase(0, end + 1);
      worker.busy = false;
    }
    // If 3 and 4 wait while `next_out` is 2, the arrival of 2 releases all three in one pass.
    for (auto next = waiting.find(next_out); next != waiting.end();
         next = waiting.find(next_out)) {
      done(next_out, std::move(next->second.text), next->second.crashed);
      waiting.erase(next);
      ++next_out;
    }
  }
  for (Worker& worker : workers) {
    if (worker.pid > 0) Ended(&worker);
  }
  return true;
}

}  // namespace tambex_replay
