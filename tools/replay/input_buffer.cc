/*
 * Feeds a stream from a file descriptor or a string in chunks of 64 KiB, and can turn a byte
 * offset into a line and column. It keeps the current chunk and the one before, plus a running
 * line count for everything earlier, so memory use does not grow with the input. Sniff looks at
 * the unread bytes without consuming them, so it belongs before the first read.
 */
#include "input_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tambex_replay {

namespace {
constexpr std::size_t kChunkBytes = 1 << 16;
}  // namespace

InputBuffer::InputBuffer(int fd, Progress progress)
    : fd_(fd), progress_(std::move(progress)) {}

// Keeps only the address, so the string must outlive the buffer.
InputBuffer::InputBuffer(const std::string& text) : text_(&text) {}

bool InputBuffer::ReadChunk() {
  // The chunk being left becomes the one before; the one before that is
  // folded into the line count.
  const uint64_t previous_start = chunk_start_ - previous_.size();
  // Must run before the swap below, which reuses this chunk's storage for the new data.
  for (std::size_t i = 0; i < previous_.size(); ++i) {
    if (previous_[i] == '\n') {
      ++lines_before_previous_;
      line_start_before_previous_ = previous_start + i + 1;
    }
  }
  chunk_start_ += chunk_.size();
  previous_.swap(chunk_);
  chunk_.resize(kChunkBytes);
  std::size_t got = 0;
  if (text_ != nullptr) {
    got = std::min(kChunkBytes, text_->size() - text_pos_);
    text_->copy(chunk_.data(), got, text_pos_);
    text_pos_ += got;
  } else {
    ssize_t n;
    do {
      n = ::read(fd_, chunk_.data(), kChunkBytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // A failed read looks like the end of input to the stream; this flag tells the two apart.
      ok_ = false;
      n = 0;
    }
    got = static_cast<std::size_t>(n);
  }
  chunk_.resize(got);
  setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
  if (progress_) progress_(chunk_start_ + got);
  return got > 0;
}

InputBuffer::int_type InputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!ReadChunk()) return traits_type::eof();
  // The conversion keeps a byte 0xff from being taken for the end of input.
  return traits_type::to_int_type(*gptr());
}

std::string InputBuffer::Sniff() {
  if (gptr() == nullptr || gptr() == egptr()) underflow();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(gptr());
  const std::size_t n = static_cast<std::size_t>(egptr() - gptr());
  if (n >= 2 &&
      ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) {
    return "UTF-16 text (it begins with a UTF-16 byte-order mark); save it "
           "as UTF-8";
  }
  // Exactly one zero byte in the first pair: "{" is 7b 00 or 00 7b in UTF-16. Two zeros fall
  // through to the binary check.
  if (n >= 2 && (p[0] == 0 || p[1] == 0) && (p[0] != 0 || p[1] != 0)) {
    return "UTF-16 text (every other byte is NUL); save it as UTF-8";
  }
  if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
    return "gzip-compressed data; uncompress it first";
  }
  if (n >= 4 && p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4) {
    return "a zip archive; unpack it first";
  }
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
