#include "peer_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace tambex_server {

namespace {

// Clears the bits of `bytes` past `prefix`; whether any was set.
bool Mask(uint8_t* bytes, std::size_t size, unsigned prefix) {
  bool cleared = false;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned keep = prefix >= 8 * (i + 1) ? 8
                          : prefix > 8 * i      ? prefix - 8 * i
                                                : 0;
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> keep);
    if (bytes[i] & ~mask) cleared = true;
    bytes[i] &= mask;
  }
  return cleared;
}

// A prefix length: 1 to 3 digits, at most `most`.
bool ParsePrefix(std::string_view text, unsigned most, unsigned* prefix) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > most) return false;
  *prefix = value;
  return true;
}

}  // namespace

PeerList::Added PeerList::Add(std::string_view text) {
  if (text == "unix:") {
    unix_ = true;
    return Added::kAdded;
  }
  const std::size_t slash = text.find('/');
  // inet_pton() reads a NUL-terminated string.
  const std::string address(text.substr(0, slash));
  if (address.find('\0') != std::string::npos) return Added::kInvalid;
  Network net{};
  std::size_t size = 0;
  if (inet_pton(AF_INET, address.c_str(), net.bytes) == 1) {
    net.family = AF_INET;
    size = 4;
  } else if (inet_pton(AF_INET6, address.c_str(), net.bytes) == 1) {
    net.family = AF_INET6;
    size = 16;
  } else {
    return Added::kInvalid;
  }
  net.prefix = static_cast<unsigned>(8 * size);
  if (slash != std::string_view::npos &&
      !ParsePrefix(text.substr(slash + 1), net.prefix, &net.prefix)) {
    return Added::kInvalid;
  }
  const bool masked = Mask(net.bytes, size, net.prefix);
  networks_.push_back(net);
  return masked ? Added::kAddedMasked : Added::kAdded;
}

bool PeerList::Matches(const Network& net, int family, const uint8_t* bytes) {
  if (net.family != family) return false;
  uint8_t masked[16];
  const std::size_t size = family == AF_INET ? 4 : 16;
  std::memcpy(masked, bytes, size);
  Mask(masked, size, net.prefix);
  return std::memcmp(masked, net.bytes, size) == 0;
}

bool PeerList::Match(const void* addr, std::size_t len) const {
  if (addr == nullptr || len < sizeof(sa_family_t)) return false;
  sa_family_t family;
  std::memcpy(&family, addr, sizeof(family));
  uint8_t bytes[16];
  int as = family;
  if (family == AF_UNIX) return unix_;
  if (family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof(in));
    std::memcpy(bytes, &in.sin_addr, 4);
  } else if (family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, addr, sizeof(in6));
    std::memcpy(bytes, &in6.sin6_addr, 16);
    // An IPv4 peer on an IPv6 socket: ::ffff:a.b.c.d.
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0,    0,
                                        0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMapped, sizeof(kMapped)) == 0) {
      std::memmove(bytes, bytes + 12, 4);
      as = AF_INET;
    }
  } else {
    return false;
  }
  for (const Network& net : networks_) {
    if (Matches(net, as, bytes)) return true;
  }
  return false;
}

}  // namespace tambex_server
