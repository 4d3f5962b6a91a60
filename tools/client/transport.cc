/*
 * Opens a non-blocking TCP socket and moves bytes over it, either directly or through an OpenSSL
 * session that never touches the socket itself. OpenSSL reads and writes two memory BIOs; Drive()
 * runs one OpenSSL call at a time, sends what it left in out_ and, when it needs more, receives
 * records into in_ before calling it again. Handshake, Read() and Write() share that loop, while
 * Peek() has its own so that it can stop without consuming data. Whether ssl_ is set selects the
 * path, and peer_closed_ remembers across calls that the peer has ended the stream.
 */
#include "transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tambex_tools {
namespace {

// ALPN's list: the one protocol these connections speak.
const unsigned char kAlpn[] = "\x08http/1.1";

// True also when poll() reports only an error or a hang-up, so callers must make their next socket
// call to learn what really happened.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Needs a non-blocking `fd`. On failure errno holds the reason, because Open() builds its message
// from it.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length,
                   int timeout_ms) {
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (!WaitFor(fd, POLLOUT, timeout_ms)) {
    errno = ETIMEDOUT;
    return false;
  }
  // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded, and
  // 0 means connected.
  int failure = 0;
  socklen_t size = sizeof(failure);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return false;
  errno = failure;
  return failure == 0;
}

bool IsAddress(const std::string& host) {
  // Sized for IPv6 (16 bytes), which also holds the 4 bytes of an IPv4 address.
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// OpenSSL's queued errors as one line (the last is the most specific).
std::string OpenSslErrors() {
  std::string text;
  // Reading the queue also empties it, so an old error cannot be reported for a later call.
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof(line));
    text = line;
  }
  return text.empty() ? "unknown TLS failure" : text;
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // strtol() would accept a sign or leading blanks, so only digits pass. Five digits at most keep
  // the value far from overflow: "99999" is parsed and then fails the range check.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool Endpoint::Parse(const std::string& text, Endpoint* endpoint) {
  Endpoint parsed;
  std::string rest = text;
  bool scheme = false;
  if (rest.compare(0, 8, "https://") == 0) {
    parsed.tls.enabled = true;
    rest.erase(0, 8);
    scheme = true;
  } else if (rest.compare(0, 7, "http://") == 0) {
    rest.erase(0, 7);
    scheme = true;
  }
  // Drops a single slash, and only after a scheme; "host:80/" or a real path still holds a "/" and
  // is refused by the next check.
  if (scheme && !rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find_first_of("/?# \t\r\n") != std::string::npos)
    return false;
  std::string host = rest;
  std::string port;
  if (rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return false;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      port = rest.substr(close + 2);
      // "[::1]:" is an error here, because further down an empty port means that none was written
      // and the scheme's default applies.
      if (port.empty()) return false;
    }
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
      if (rest.find(':') != colon) return false;  // a bare IPv6 address
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (host.empty()) return false;
  if (port.empty()) {
    // Without a scheme there is no default to choose, so a bare "example.org" is refused.
    if (!scheme) return false;
    parsed.port = parsed.tls.enabled ? 443 : 80;
  } else if (!ParsePort(port, &parsed.port)) {
    return false;
  }
  parsed.host = host;
  parsed.host_header = rest;
  *endpoint = parsed;
  return true;
}

std::unique_ptr<Transport> Transport::Open(const std::string& host,
                                           uint16_t port, const TlsOptions& tls,
                                           int timeout_ms, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = "cannot resolve " + host + ": " + gai_strerror(status);
    return nullptr;
  }
  int fd = -1;
  int last_errno = 0;
  // Tries the resolved addresses in order until one connects; each attempt gets the full
  // `timeout_ms`, so a host with several dead addresses can take a multiple of it.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (!ConnectWithin(fd, a->ai_addr, a->ai_addrlen, timeout_ms)) {
      // Saved before close(), which may change errno. Only the last address's failure is reported.
      last_errno = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot connect to " + host + ":" + service + ": " +
             std::strerror(last_errno);
    return nullptr;
  }
  int one = 1;
  // Turns off Nagle's algorithm, so a small write does not wait for the acknowledgement of an
  // earlier one.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // The transport owns `fd` from here on, so a failed StartTls() closes it through the destructor.
  std::unique_ptr<Transport> transport(new Transport(fd));
  if (tls.enabled && !transport->StartTls(host, tls, timeout_ms, error))
    return nullptr;
  return transport;
}

Transport::~Transport() {
  if (ssl_ != nullptr) {
    if (!peer_closed_) {
      // close_notify, so that the server sees a clean end; no waiting.
      SSL_shutdown(ssl_);
      std::string ignored;
      FlushRecords(0, &ignored);
    }
    SSL_free(ssl_);  // and the two BIOs
  }
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  close(fd_);
}

bool Transport::StartTls(const std::string& host, const TlsOptions& options,
                         int timeout_ms, std::string* error) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) {
    *error = "cannot set up TLS: " + OpenSslErrors();
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  if (options.verify) {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    int loaded = options.ca_file.empty()
                     ? SSL_CTX_set_default_verify_paths(ctx_)
                     : SSL_CTX_load_verify_locations(
                           ctx_, options.ca_file.c_str(), nullptr);
    if (loaded != 1) {
      *error = (options.ca_file.empty()
                    ? std::string("cannot load the system's trusted roots")
                    : "cannot read the CA file " + options.ca_file) +
               ": " + OpenSslErrors();
      return false;
    }
  }
  ssl_ = SSL_new(ctx_);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || in_ == nullptr || out_ == nullptr) {
    // Not yet attached to ssl_, so SSL_free() would not release them. They are set to null because
    // the destructor's FlushRecords() still looks at out_.
    BIO_free(in_);
    BIO_free(out_);
    in_ = out_ = nullptr;
    *error = "cannot set up TLS: " + OpenSslErrors();
    return false;
  }
  // Hands both BIOs to ssl_; in_ and out_ are only borrowed pointers afterwards and must not be
  // freed separately.
  SSL_set_bio(ssl_, in_, out_);
  const bool address = IsAddress(host);
  if (!address) SSL_set_tlsext_host_name(ssl_, host.c_str());
  if (options.verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // A certificate for "*.example.org" can match, one for "w*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(param,
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int named = address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (named != 1) {
      *error = "cannot check the certificate for " + host;
      return false;
    }
  }
  // ALPN entries are prefixed with their length, here 8 for "http/1.1"; the minus one leaves out
  // the literal's closing NUL.
  SSL_set_alpn_protos(ssl_, kAlpn, sizeof(kAlpn) - 1);
  SSL_set_connect_state(ssl_);

  int result = 0;
  std::string failure;
  Status status = Drive([this] { return SSL_do_handshake(ssl_); }, &result,
                        timeout_ms, &failure);
  if (status != Status::kOk) {
    // Looked at first, since a refused certificate otherwise shows up only as a general handshake
    // failure.
    long verified = SSL_get_verify_result(ssl_);
    if (options.verify && verified != X509_V_OK) {
      *error = "the certificate of " + host +
               " is refused: " + X509_verify_cert_error_string(verified) +
               " (--cacert FILE trusts its root, --insecure checks nothing)";
    } else if (status == Status::kClosed) {
      *error = "the server closed the connection in the TLS handshake";
    } else if (status == Status::kTimeout) {
      *error = "no TLS handshake within " + std::to_string(timeout_ms) + " ms";
    } else {
      *error = "TLS handshake failed: " + failure;
    }
    return false;
  }
  const std::string chosen = alpn();
  // An empty name is accepted: a server without ALPN support simply does not answer the offer.
  if (!chosen.empty() && chosen != "http/1.1") {
    *error = "the server chose " + chosen + " by ALPN, not http/1.1";
    return false;
  }
  return true;
}

std::string Transport::alpn() const {
  if (ssl_ == nullptr) return "";
  const unsigned char* name = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(ssl_, &name, &size);
  return name == nullptr
             ? ""
             : std::string(reinterpret_cast<const char*>(name), size);
}

// `op` may run several times, so it must be repeatable with the same arguments. `*result` is set
// only when it returns a positive value.
template <typename Op>
Transport::Status Transport::Drive(Op op, int* result, int timeout_ms,
                                   std::string* error) {
  for (;;) {
    // SSL_get_error() also consults the thread's error queue, so a leftover entry could make this
    // call look failed.
    ERR_clear_error();
    const int r = op();
    const int failure = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    const std::string openssl = failure == SSL_ERROR_SSL ? OpenSslErrors() : "";
    // Flushes even after a failure, so that an alert OpenSSL has queued still reaches the server.
    // The failure was read beforehand, while the error queue still belonged to `op`.
    Status flushed = FlushRecords(timeout_ms, error);
    if (r > 0) {
      *result = r;
      return flushed;
    }
    if (flushed != Status::kOk) return flushed;
    switch (failure) {
      case SSL_ERROR_WANT_READ: {
        Status fed = FeedRecords(timeout_ms, error);
        if (fed != Status::kOk) return fed;
        continue;
      }
      case SSL_ERROR_WANT_WRITE:
        continue;  // flushed above
      case SSL_ERROR_ZERO_RETURN:
        peer_closed_ = true;
        return Status::kClosed;
      default:
        *error = openssl.empty() ? "TLS failure" : openssl;
        return Status::kFailed;
    }
  }
}

Transport::Status Transport::FlushRecords(int timeout_ms, std::string* error) {
  char chunk[16384];
  // Sends in pieces of up to 16384 bytes: 40000 pending bytes go out as 16384, 16384 and 7232.
  while (BIO_ctrl_pending(out_) > 0) {
    int n = BIO_read(out_, chunk, sizeof(chunk));
    if (n <= 0) break;
    Status status =
        WritePlain(chunk, static_cast<std::size_t>(n), timeout_ms, error);
    if (status != Status::kOk) return status;
  }
  return Status::kOk;
}

Transport::Status Transport::FeedRecords(int timeout_ms, std::string* error) {
  std::string records;
  // Read() on the socket itself: it does not look at ssl_.
  SSL* ssl = ssl_;
  // With ssl_ set, Read() would go through Drive() and back into this method without end. It must
  // be restored before any return.
  ssl_ = nullptr;
  Status status = Read(&records, timeout_ms, error);
  ssl_ = ssl;
  if (status == Status::kClosed) peer_closed_ = true;
  if (status != Status::kOk) return status;
  BIO_write(in_, records.data(), static_cast<int>(records.size()));
  return Status::kOk;
}

Transport::Status Transport::WritePlain(const char* data, std::size_t size,
                                        int timeout_ms, std::string* error) {
  std::size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into EPIPE, reported as kClosed. The
    // call may take only part of the data, hence the loop.
    ssize_t n = send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(fd_, POLLOUT, timeout_ms)) {
        *error = "timed out sending";
        return Status::kTimeout;
      }
    } else {
      const bool gone = errno == EPIPE || errno == ECONNRESET;
      *error = std::string("cannot send: ") + std::strerror(errno);
      return gone ? Status::kClosed : Status::kFailed;
    }
  }
  return Status::kOk;
}

Transport::Status Transport::Write(const std::string& bytes, int timeout_ms,
                                   std::string* error) {
  if (ssl_ == nullptr)
    return WritePlain(bytes.data(), bytes.size(), timeout_ms, error);
  // SSL_write() has no defined behaviour for zero bytes.
  if (bytes.empty()) return Status::kOk;
  int written = 0;
  return Drive(
      [&] {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      },
      &written, timeout_ms, error);
}

Transport::Status Transport::Read(std::string* out, int timeout_ms,
                                  std::string* error) {
  char chunk[16384];
  if (ssl_ != nullptr) {
    int n = 0;
    Status status = Drive([&] { return SSL_read(ssl_, chunk, sizeof(chunk)); },
                          &n, timeout_ms, error);
    if (status == Status::kOk) out->append(chunk, static_cast<std::size_t>(n));
    if (status == Status::kClosed) *error = "the server closed the connection";
    return status;
  }
  for (;;) {
    // Tries the socket first and waits only on EAGAIN, so data that is already there costs no
    // poll().
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n > 0) {
      out->append(chunk, static_cast<std::size_t>(n));
      return Status::kOk;
    }
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      *error = "the server closed the connection";
      return Status::kClosed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      *error = std::string("cannot read: ") + std::strerror(errno);
      return Status::kFailed;
    }
    if (!WaitFor(fd_, POLLIN, timeout_ms)) {
      *error = "no answer within " + std::to_string(timeout_ms) + " ms";
      return Status::kTimeout;
    }
  }
}

Transport::Status Transport::Peek(int timeout_ms) {
  if (ssl_ == nullptr) {
    if (!WaitFor(fd_, POLLIN, timeout_ms)) return Status::kTimeout;
    char byte;
    // MSG_PEEK leaves the byte for Read(); a result of 0 means that the peer closed.
    ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Status::kOk;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Status::kTimeout;
    return Status::kClosed;
  }
  if (peer_closed_) return Status::kClosed;
  // Bytes already decrypted inside OpenSSL are invisible to poll(), so they must be checked before
  // any wait.
  if (SSL_pending(ssl_) > 0) return Status::kOk;
  for (;;) {
    // Records already taken off the socket are tried first for the same reason; waiting on the
    // socket could miss them.
    if (BIO_ctrl_pending(in_) == 0) {
      if (!WaitFor(fd_, POLLIN, timeout_ms)) return Status::kTimeout;
      std::string ignored;
      // The wait is already over, so a timeout of 0 only collects what poll() announced.
      Status fed = FeedRecords(0, &ignored);
      if (fed == Status::kTimeout) return fed;
      if (fed != Status::kOk) return Status::kClosed;
    }
    ERR_clear_error();
    char byte;
    // Also processes records without application data. After a session ticket alone it asks for
    // more input, and the loop waits again with the full `timeout_ms`.
    int n = SSL_peek(ssl_, &byte, 1);
    std::string ignored;
    FlushRecords(0, &ignored);
    if (n > 0) return Status::kOk;
    int failure = SSL_get_error(ssl_, n);
    if (failure != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return Status::kClosed;  // close_notify, or a broken stream
    }
  }
}

}  // namespace tambex_tools
