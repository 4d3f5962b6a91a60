// A list of addresses and networks (IPv4, IPv6, CIDR) and of Unix-socket
// peers, matched against a connection's TCP peer.
//
// Each entry is kept as its family, its 16 address bytes already masked,
// and its prefix length; a match is a linear scan, since a server names a
// few hops at most.

#ifndef SERVER_SRC_PEER_LIST_H_
#define SERVER_SRC_PEER_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tambex_server {

class PeerList {
 public:
  PeerList() = default;
  PeerList(const PeerList&) = delete;
  PeerList& operator=(const PeerList&) = delete;

  enum class Added { kAdded, kAddedMasked, kInvalid };
  // Adds "unix:", an address, or "address/prefix"; kAddedMasked when bits
  // past the prefix were set (and are now cleared), kInvalid (nothing
  // added) for anything else.
  Added Add(std::string_view text);

  // Whether the peer `addr` of `len` bytes (a sockaddr of family AF_INET,
  // AF_INET6 or AF_UNIX) is in the list.
  bool Match(const void* addr, std::size_t len) const;

 private:
  struct Network {
    int family;  // AF_INET or AF_INET6
    unsigned prefix;
    uint8_t bytes[16];
  };
  static bool Matches(const Network& net, int family, const uint8_t* bytes);

  bool unix_ = false;
  std::vector<Network> networks_;
};

}  // namespace tambex_server

#endif  // SERVER_SRC_PEER_LIST_H_
