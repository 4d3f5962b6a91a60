/*
 * An accepted socket becomes a ServedConnection that is parked at once; when its head is complete,
 * the idle watcher queues a job that runs Serve() on a pool thread. Serve() answers the requests
 * already buffered, then parks the connection again or lets it be destroyed. Ownership moves along
 * this path, so one side at a time holds a connection.
 */
#include "connection_server.h"

#include <chrono>
#include <utility>

namespace tambex_tools {
namespace {

thread_local ConnectionState* current_connection = nullptr;

}  // namespace

// httplib's pool, with the parked connections beside it: they are closed,
// and no more are handed to the pool, before the pool stops.
class ConnectionServer::ServingQueue : public httplib::TaskQueue {
 public:
  ServingQueue(ConnectionServer* server, std::size_t threads)
      : pool_(threads),
        idle_(
            [this, server](std::unique_ptr<ServedConnection> connection) {
              // std::function needs a copyable callable, which a lambda holding a unique_ptr is
              // not, so the job carries a raw pointer and takes ownership back when it runs.
              ServedConnection* ready = connection.release();
              pool_.enqueue([server, ready] {
                server->Serve(std::unique_ptr<ServedConnection>(ready));
              });
            },
            server->head_timeout_ms_) {}

  void enqueue(std::function<void()> fn) override {
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override {
    idle_.Stop();
    pool_.shutdown();
  }

  IdleConnections& idle() { return idle_; }

 private:
  // Declared before idle_ so that it is built first and destroyed last: the watcher thread in
  // idle_ enqueues here.
  httplib::ThreadPool pool_;
  IdleConnections idle_;
};

ConnectionServer::ConnectionServer(StateFactory make_state)
    : make_state_(std::move(make_state)) {
  new_task_queue = [this] {
    queue_ = new ServingQueue(this, threads_);
    // httplib owns the queue returned here; queue_ only points to it.
    return queue_;
  };
}

ConnectionState* ConnectionServer::Current() { return current_connection; }

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  auto connection = std::make_unique<ServedConnection>(
      sock, make_state_(), read_timeout_sec_, read_timeout_usec_,
      write_timeout_sec_, write_timeout_usec_, head_timeout_ms_);
  connection->head_deadline = true;
  connection->deadline = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(head_timeout_ms_);
  queue_->idle().Park(std::move(connection));
  return true;
}

void ConnectionServer::Serve(std::unique_ptr<ServedConnection> connection) {
  ServedConnection& c = *connection;
  current_connection = c.state.get();
  bool open = true;
  while (open && c.stream.HasWholeHead()) {
    // The last request httplib allows is answered with Connection: close.
    const bool close_connection = c.served + 1 == keep_alive_max_count_;
    bool connection_closed = false;
    c.stream.StartRequest();
    const bool ok =
        process_request(c.stream, close_connection, connection_closed, {});
    ++c.served;
    // The drop flag is read only after the answer, so close_connection, settled earlier, gives the
    // client no notice of it.
    open = ok && !connection_closed && !c.state->drop_after_response &&
           c.served < keep_alive_max_count_ && is_running();
  }
  // Cleared before the connection is destroyed or parked, so that Current() cannot return a state
  // this thread no longer holds.
  current_connection = nullptr;
  if (!open) return;  // closed as `connection` goes
  const auto now = std::chrono::steady_clock::now();
  // Bytes of the next head already there: its head timeout runs.
  c.head_deadline = c.stream.has_buffered();
  c.deadline = c.head_deadline
                   ? now + std::chrono::milliseconds(head_timeout_ms_)
                   : now + std::chrono::seconds(keep_alive_timeout_sec_);
  // `c` must not be touched after this, as another thread may already be serving or destroying the
  // connection.
  queue_->idle().Park(std::move(connection));
}

}  // namespace tambex_tools
