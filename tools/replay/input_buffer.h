// An input read in chunks for the JSON parser: from a file, standard input
// or text in memory, with what a message about the input needs (what its
// first bytes say it is, the line and column of a byte) and a progress
// report per chunk read. The parser then never needs the whole input in
// memory.
//
// A descriptor's bytes go through zlib, so gzip-compressed input is read
// as its uncompressed text and anything else as it is. Every input is
// mended on the way in: a \u escape of half a UTF-16 surrogate pair that
// stands alone (valid JSON syntax a parser still refuses) becomes \ufffd,
// the replacement character, of the same length, so positions stay
// those of the input.

#ifndef TOOLS_REPLAY_INPUT_BUFFER_H_
#define TOOLS_REPLAY_INPUT_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

namespace tambex_replay {

class InputBuffer : public std::streambuf {
 public:
  // Called after each chunk with the bytes read so far.
  using Progress = std::function<void(uint64_t bytes_read)>;

  // Reads the open descriptor `fd` (not closed here), gzip-compressed or
  // not. `progress` is told the bytes read as they are after decompression.
  explicit InputBuffer(int fd, Progress progress = nullptr);
  // Reads `text`, which must outlive the buffer.
  explicit InputBuffer(const std::string& text);
  ~InputBuffer() override;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  // Empty when the input can be JSON text; otherwise what its first bytes
  // are instead, in words ("UTF-16 text", "gzip-compressed data", ...).
  std::string Sniff();

  // Line and column (both from 1) of the byte at `offset` from the start,
  // for an offset in the chunk last read or the one before it.
  void Position(uint64_t offset, std::size_t* line, std::size_t* column) const;

  // False when reading failed (not at the end of the input), or the
  // compressed data is cut short or corrupt; `problem()` then says which.
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }

 protected:
  int_type underflow() override;

 private:
  bool ReadChunk();
  // Reads up to `size` more bytes of the input into `out`; 0 at its end.
  std::size_t ReadMore(char* out, std::size_t size);
  // Mends the lone surrogate escapes in `chunk_`; returns how many bytes at
  // its end were held back because an escape may go on in the next read.
  std::size_t MendSurrogates(bool at_end);

  int fd_ = -1;
  void* gz_ = nullptr;  // zlib's gzFile over a copy of fd_
  const std::string* text_ = nullptr;
  std::size_t text_pos_ = 0;
  Progress progress_;
  std::vector<char> chunk_;
  std::vector<char> previous_;  // the chunk before, for positions
  uint64_t chunk_start_ = 0;    // offset of chunk_[0]
  // Before previous_: newlines, and the offset after the last of them.
  std::size_t lines_before_previous_ = 0;
  uint64_t line_start_before_previous_ = 0;
  bool ok_ = true;
  std::string problem_;
  bool at_end_ = false;
  // The mending's place: whether the next byte is inside a JSON string, and
  // the bytes held back from the last chunk.
  bool in_string_ = false;
  std::vector<char> held_;
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_INPUT_BUFFER_H_
