// The byte stream under the tools' HTTP/1.1 connections: one TCP
// connection, plain or inside TLS, with every wait bounded.
//
// Over TLS the transport speaks as a browser does: the server's name goes
// in SNI (when it is a name, not an address), ALPN offers "http/1.1" only,
// and the server's certificate must chain to a trusted root (the system's
// store, or the --cacert file) and name the host, unless verification is
// turned off (--insecure). OpenSSL does the TLS; the transport moves its
// records over the socket itself, so a server that goes away gives an
// error to the caller, never a signal.
//
// A transport is used from one thread at a time.

#ifndef TOOLS_CLIENT_TRANSPORT_H_
#define TOOLS_CLIENT_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// OpenSSL's types, as its headers name them.
struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

namespace tambex_tools {

struct TlsOptions {
  bool enabled = false;
  // PEM file of the roots to trust; empty: the system's store.
  std::string ca_file;
  // Whether the certificate and its name are checked.
  bool verify = true;
};

// Where a tool connects: "HOST:PORT", "[V6]:PORT", "https://HOST:PORT"
// (TLS) or "http://HOST:PORT", a trailing "/" allowed.
struct Endpoint {
  std::string host;         // brackets removed
  uint16_t port = 0;        // 443 for https:// without one, 80 for http://
  std::string host_header;  // HOST:PORT as a Host header carries it
  TlsOptions tls;

  // Fills `*endpoint` from `text`; an https:// address turns TLS on. False
  // for anything else.
  static bool Parse(const std::string& text, Endpoint* endpoint);
};

class Transport {
 public:
  enum class Status {
    kOk,
    kClosed,   // the peer closed the connection (or reset it)
    kTimeout,  // nothing within the wait
    kFailed,   // any other failure; the message says which
  };

  // Connects to `host` on `port` and, with `tls.enabled`, completes the
  // TLS handshake, each step within `timeout_ms`. Null with *error (one
  // line, naming a refused certificate's fault) when it cannot.
  static std::unique_ptr<Transport> Open(const std::string& host, uint16_t port,
                                         const TlsOptions& tls, int timeout_ms,
                                         std::string* error);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Writes all of `bytes`, waiting at most `timeout_ms` for room each time.
  Status Write(const std::string& bytes, int timeout_ms, std::string* error);
  // Appends what arrives to *out: at least one byte when kOk, waiting at
  // most `timeout_ms` for it.
  Status Read(std::string* out, int timeout_ms, std::string* error);
  // What the peer has done, waiting at most `timeout_ms` for it to do
  // anything: kOk when it sent bytes (left to Read()), kClosed when it
  // closed, kTimeout when it did neither. TLS records that carry no
  // application bytes (such as session tickets) count as nothing.
  Status Peek(int timeout_ms);

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }
  // The protocol the server chose by ALPN; empty when none (or plain).
  std::string alpn() const;

 private:
  explicit Transport(int fd) : fd_(fd) {}
  bool StartTls(const std::string& host, const TlsOptions& options,
                int timeout_ms, std::string* error);
  // Runs one OpenSSL call (`op` returns its result) to completion, moving
  // records between OpenSSL and the socket as it asks.
  template <typename Op>
  Status Drive(Op op, int* result, int timeout_ms, std::string* error);
  // Sends what OpenSSL has written; receives records for it to read.
  Status FlushRecords(int timeout_ms, std::string* error);
  Status FeedRecords(int timeout_ms, std::string* error);
  Status WritePlain(const char* data, std::size_t size, int timeout_ms,
                    std::string* error);

  int fd_;
  ::ssl_ctx_st* ctx_ = nullptr;
  ::ssl_st* ssl_ = nullptr;
  ::bio_st* in_ = nullptr;   // records from the socket, for OpenSSL
  ::bio_st* out_ = nullptr;  // records from OpenSSL, for the socket
  bool peer_closed_ = false;
};

}  // namespace tambex_tools

#endif  // TOOLS_CLIENT_TRANSPORT_H_
