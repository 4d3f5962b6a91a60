// Runs one piece of work per index on several worker processes and hands
// the results back in index order, whatever order they finish in.
//
// Workers are forked from this process, so they share what it set up
// before (the loaded plug-in, the list of inputs) and nothing after: a
// worker that crashes costs only the index it held, whose result says so,
// and a new worker takes its place. Each result is one line of text. At
// most a few results per worker wait for an earlier one, so what is held
// stays small whatever the number of indices. With one job the work runs
// in this process, through the same path of results.

#ifndef TOOLS_REPLAY_WORKER_POOL_H_
#define TOOLS_REPLAY_WORKER_POOL_H_

#include <cstddef>
#include <functional>
#include <string>

namespace tambex_replay {

class WorkerPool {
 public:
  // The work for one index: its result, one line without a newline.
  using Work = std::function<std::string(std::size_t index)>;
  // Told each index's result, in order; `crashed` is empty, or says how the
  // worker holding it ended ("killed by signal 11", "exited with status 3").
  using Done = std::function<void(std::size_t index, std::string&& result,
                                  const std::string& crashed)>;

  // Runs `work` for 0 to `count` - 1 on `jobs` processes (at least 1).
  // False with `*error` when no worker could be started.
  static bool Run(std::size_t count, std::size_t jobs, const Work& work,
                  const Done& done, std::string* error);

  // The cores this process may run on.
  static std::size_t Cores();
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_WORKER_POOL_H_
