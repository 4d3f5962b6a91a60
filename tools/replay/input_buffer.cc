/*
 * Feeds a stream reader one mended chunk at a time from a descriptor or a string, and keeps the
 * chunk before it for turning offsets into lines. underflow calls ReadChunk, which takes raw bytes
 * from ReadMore and has MendSurrogates rewrite them in the buffer before the parser sees them.
 * Bytes of an escape cut by the chunk's end wait in held_ and open the next chunk, and in_string_
 * carries over with them. A read error looks like the end of the input, so ok() has to be asked
 * once reading stops.
 */
#include "input_buffer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tambex_replay {

namespace {
constexpr std::size_t kChunkBytes = 1 << 16;

// The value of the four hex digits at `p`, or -1.
long Hex4(const char* p) {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool IsHigh(long unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool IsLow(long unit) { return unit >= 0xdc00 && unit <= 0xdfff; }
}  // namespace

InputBuffer::InputBuffer(int fd, Progress progress)
    : fd_(fd), progress_(std::move(progress)) {
  // zlib closes what it reads; the caller keeps its own descriptor.
  const int copy = ::dup(fd);
  if (copy >= 0) gz_ = gzdopen(copy, "rb");
  if (gz_ == nullptr) {
    if (copy >= 0) ::close(copy);
    ok_ = false;
    problem_ = std::strerror(errno);
  } else {
    // zlib takes a buffer size only before the first read.
    gzbuffer(static_cast<gzFile>(gz_), kChunkBytes);
  }
}

InputBuffer::InputBuffer(const std::string& text) : text_(&text) {}

InputBuffer::~InputBuffer() {
  if (gz_ != nullptr) gzclose(static_cast<gzFile>(gz_));
}

std::size_t InputBuffer::ReadMore(char* out, std::size_t size) {
  if (text_ != nullptr) {
    // text_pos_ never passes the size, so the subtraction cannot wrap; at the end it gives 0.
    const std::size_t got = std::min(size, text_->size() - text_pos_);
    text_->copy(out, got, text_pos_);
    text_pos_ += got;
    return got;
  }
  if (gz_ == nullptr) return 0;
  gzFile gz = static_cast<gzFile>(gz_);
  const int n = gzread(gz, out, static_cast<unsigned>(size));
  if (n < 0) {
    int code = 0;
    const char* message = gzerror(gz, &code);
    ok_ = false;
    problem_ = code == Z_ERRNO ? std::strerror(errno)
                               : std::string("compressed data: ") + message;
    return 0;
  }
  if (n == 0 && gzeof(gz) == 0) return 0;
  if (n == 0) {
    // A gzip member cut short reads as its end with an error kept.
    int code = 0;
    const char* message = gzerror(gz, &code);
    if (code != Z_OK && code != Z_STREAM_END) {
      ok_ = false;
      problem_ = std::string("compressed data: ") + message;
    }
  }
  return static_cast<std::size_t>(n);
}

// Escapes matter only inside strings, so the scan follows the quotes and steps over an escaped one
// together with its backslash. A hold-back starts at a backslash with in_string_ still true, which
// lets the next call start again from there. At most 11 bytes are held, one short of a full pair.
std::size_t InputBuffer::MendSurrogates(bool at_end) {
  char* p = chunk_.data();
  const std::size_t n = chunk_.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    if (!in_string_) {
      if (c == '"') in_string_ = true;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string_ = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    // An escape: "\x", or "\uXXXX" and perhaps its pair's second half.
    if (i + 1 >= n) return at_end ? 0 : n - i;
    if (p[i + 1] != 'u') {
      i += 2;
      continue;
    }
    if (i + 6 > n) return at_end ? 0 : n - i;
    const long unit = Hex4(p + i + 2);
    bool lone = IsLow(unit);
    if (IsHigh(unit)) {
      if (i + 12 > n && !at_end) return n - i;
      lone = !(i + 12 <= n && p[i + 6] == '\\' && p[i + 7] == 'u' &&
               IsLow(Hex4(p + i + 8)));
      if (!lone) {
        i += 12;
        continue;
      }
    }
    if (lone) std::copy_n("fffd", 4, p + i + 2);
    i += 6;
  }
  return 0;
}

bool InputBuffer::ReadChunk() {
  // The chunk being left becomes the one before; the one before that is
  // folded into the line count.
  const uint64_t previous_start = chunk_start_ - previous_.size();
  for (std::size_t i = 0; i < previous_.size(); ++i) {
    if (previous_[i] == '\n') {
      ++lines_before_previous_;
      line_start_before_previous_ = previous_start + i + 1;
    }
  }
  chunk_start_ += chunk_.size();
  previous_.swap(chunk_);
  chunk_.swap(held_);
  held_.clear();
  // Read until some bytes are not held back, or the input ends.
  std::size_t keep = 0;
  for (;;) {
    const std::size_t had = chunk_.size();
    chunk_.resize(had + kChunkBytes);
    const std::size_t got =
        at_end_ ? 0 : ReadMore(chunk_.data() + had, kChunkBytes);
    chunk_.resize(had + got);
    if (got == 0) at_end_ = true;
    const std::size_t held = MendSurrogates(at_end_);
    keep = chunk_.size() - held;
    if (keep > 0 || at_end_) {
      held_.assign(chunk_.begin() + static_cast<std::ptrdiff_t>(keep),
                   chunk_.end());
      chunk_.resize(keep);
      break;
    }
  }
  // Set after the last resize, since growing chunk_ can move its bytes.
  setg(chunk_.data(), chunk_.data(), chunk_.data() + keep);
  // Held bytes are not counted until the chunk that delivers them.
  if (progress_) progress_(chunk_start_ + keep);
  return keep > 0;
}

InputBuffer::int_type InputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!ReadChunk()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

std::string InputBuffer::Sniff() {
  // Looks without consuming: the parser still gets these bytes.
  if (gptr() == nullptr || gptr() == egptr()) underflow();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(gptr());
  const std::size_t n = static_cast<std::size_t>(egptr() - gptr());
  // After a failed read with no bytes the answer is empty, which leaves the reason to problem().
  if (n == 0 && ok_) return "the file is empty";
  if (n >= 2 &&
      ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) {
    return "UTF-16 text (it begins with a UTF-16 byte-order mark); save it "
           "as UTF-8";
  }
  if (n >= 2 && (p[0] == 0 || p[1] == 0) && (p[0] != 0 || p[1] != 0)) {
    return "UTF-16 text (every other byte is NUL); save it as UTF-8";
  }
  if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
    return "gzip-compressed data; uncompress it first";
  }
  if (n >= 4 && p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4) {
    return "a zip archive; unpack it first";
  }
  // Comes last, as it would also catch gzip (0x1f) or zip (byte 3) and name them less usefully.
  for (std::size_t i = 0; i < n && i < 4096; ++i) {
    if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') {
      char text[96];
      std::snprintf(text, sizeof text,
                    "binary data (byte 0x%02x at offset %zu), not JSON text",
                    p[i], i);
      return text;
    }
  }
  return "";
}

void InputBuffer::Position(uint64_t offset, std::size_t* line,
                           std::size_t* column) const {
  std::size_t lines = lines_before_previous_;
  uint64_t line_start = line_start_before_previous_;
  const uint64_t previous_start = chunk_start_ - previous_.size();
  auto scan = [&](const std::vector<char>& bytes, uint64_t start) {
    for (std::size_t i = 0; i < bytes.size() && start + i < offset; ++i) {
      if (bytes[i] == '\n') {
        ++lines;
        line_start = start + i + 1;
      }
    }
  };
  scan(previous_, previous_start);
  scan(chunk_, chunk_start_);
  *line = lines + 1;
  *column = static_cast<std::size_t>(offset - line_start) + 1;
}

}  // namespace tambex_replay
