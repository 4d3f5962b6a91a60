// A connection's socket as cpp-httplib reads and writes it, keeping a copy
// of each request's head exactly as it came.
//
// httplib hands a request's headers to the application decoded (percent
// escapes in values turned into bytes) and sorted by name; a server that
// must show the application's headers as sent reads them from this copy
// instead. The copy starts at StartRequest() and ends with the head's blank
// line, found as httplib finds it: the first line that is only CRLF after
// a line ending in CRLF. Reads are buffered, as httplib reads a head one
// byte at a time.
//
// httplib refuses request lines and header lines above its built-in
// limits (8,192 bytes) with 414 and 400. Real requests carry longer ones
// (beacon URLs, cookies), and the application reads the copy anyway: so
// httplib is handed each head line above 4,096 bytes shortened (a request
// line's target becomes "/", a header value is cut), while the copy keeps
// it whole. A head must arrive within its own time limit, so a client
// that sends it a byte at a time cannot hold a thread for long.
//
// httplib never sees a request's Range header: it would answer a range of
// the application's answer by itself (206), where the application answers
// every request in full. The copy keeps it.

#ifndef TOOLS_SERVER_CAPTURING_STREAM_H_
#define TOOLS_SERVER_CAPTURING_STREAM_H_

#include <chrono>
#include <ctime>
#include <string>

#include "httplib.h"

namespace tambex_tools {

class CapturingStream : public httplib::Stream {
 public:
  // Reads and writes `fd`, which the caller owns and closes; waits at most
  // the given times for the socket, and `head_timeout_ms` for a whole
  // head from StartRequest() on. Captured heads go to `*head`, which must
  // outlive the stream.
  CapturingStream(int fd, time_t read_timeout_sec, time_t read_timeout_usec,
                  time_t write_timeout_sec, time_t write_timeout_usec,
                  int head_timeout_ms, std::string* head);

  // Head lines longer than this reach httplib shortened.
  static constexpr size_t kLongestLine = 4096;
  // A head is cut after this many bytes.
  static constexpr size_t kLongestHead = 1 << 20;
  CapturingStream(const CapturingStream&) = delete;
  CapturingStream& operator=(const CapturingStream&) = delete;

  // Empties the captured head and captures the next one. A head over
  // 1 MiB is cut there.
  void StartRequest();
  // Whether bytes already read from the socket wait to be consumed (a
  // request sent before the last answer was out).
  bool has_buffered() const {
    return offset_ < buffer_.size() || fitted_offset_ < fitted_.size();
  }
  // Between requests: reads what the socket has now without waiting, up to
  // a whole head's worth; false when the client has closed the connection
  // or it failed (what came before stays to be read).
  bool ReadAvailable();
  // Between requests: whether the bytes read hold the next head up to its
  // blank line (or 1 MiB of it), so that reading it cannot wait.
  bool HasWholeHead() const;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Reads from the socket into buffer_; false (with recv's result, or -1
  // when the head's time is up, in `*result`) when nothing came.
  bool Fill(ssize_t* result);
  // Moves buffered bytes into the copy of the head, and each completed
  // line, fitted to httplib's limits, into fitted_.
  void Capture();

  const int fd_;
  const int read_timeout_ms_;
  const int write_timeout_ms_;
  const int head_timeout_ms_;
  std::chrono::steady_clock::time_point head_deadline_;
  std::string fitted_;  // head lines as httplib is to read them
  size_t fitted_offset_ = 0;
  std::string buffer_;
  size_t offset_ = 0;
  std::string* head_;
  bool capturing_ = false;
  size_t line_start_ = 0;  // where the current line begins in *head_
};

}  // namespace tambex_tools

#endif  // TOOLS_SERVER_CAPTURING_STREAM_H_
