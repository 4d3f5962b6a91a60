#include "dictionary_id.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstddef>

#include "protocol_names.h"

namespace tambex_server {

namespace {

constexpr char kFirst[] = "ABCDFGHIJKLMNOPQSTUWXYZ";
constexpr char kOthers[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Reads `n` bytes from /dev/urandom, for kernels without getrandom().
bool ReadUrandom(unsigned char* out, std::size_t n) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  return got == n;
}

// `n` bytes from the operating system's random source, or false. Never
// blocks: before the kernel's pool is ready (early boot) it fails instead.
bool RandomBytes(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, GRND_NONBLOCK);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOSYS) return ReadUrandom(out, n);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Appends a character of `alphabet` (`size` of them) drawn uniformly from
// `byte`, or returns false when the byte falls in the uneven rest.
bool Take(unsigned char byte, const char* alphabet, unsigned size,
          std::string& id) {
  const unsigned even = 256 - 256 % size;
  if (byte >= even) return false;
  id.push_back(alphabet[byte % size]);
  return true;
}

}  // namespace

bool DrawDictionaryId(std::string& id) {
  id.clear();
  // Rejection sampling wastes a few bytes; 32 at a time leave a refill rare.
  unsigned char bytes[32];
  while (id.size() < kDrawnIdLength) {
    if (!RandomBytes(bytes, sizeof(bytes))) {
      id.clear();
      return false;
    }
    for (unsigned char byte : bytes) {
      if (id.size() == kDrawnIdLength) break;
      if (id.empty()) {
        Take(byte, kFirst, sizeof(kFirst) - 1, id);
      } else {
        Take(byte, kOthers, sizeof(kOthers) - 1, id);
      }
    }
  }
  return true;
}

}  // namespace tambex_server
