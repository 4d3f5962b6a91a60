/*
 * Builds the JSON answers as plain strings, and base64 for an echo that has to travel in a header.
 * EchoJson and SeenJson lay out the punctuation themselves and pass every piece of request text
 * through JsonString, which decides byte by byte what to copy and what to escape. The functions
 * share no mutable state, so threads may call them concurrently.
 */
#include "echo_json.h"

#include <cstdint>
#include <cstdio>

namespace tambex_tools {
namespace {

// The length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the range
  // checks would fail.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below: a sequence cut off by the end of the string counts as invalid.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void AppendEscaped(unsigned char c, std::string* out) {
  char escape[8];
  std::snprintf(escape, sizeof(escape), "\\u%04x", c);
  out->append(escape);
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      std::size_t length = Utf8SequenceLength(bytes, i);
      if (length == 0) {
        AppendEscaped(c, &out);
        ++i;
      } else {
        out.append(bytes, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // 0x7F is copied as it is, since JSON requires escapes only below 0x20.
        if (c < 0x20) {
          AppendEscaped(c, &out);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string EchoJson(const std::string& method, const std::string& target,
                     const tambex_server::Headers& headers,
                     std::size_t body_bytes) {
  std::string out = "{\"method\": " + JsonString(method) +
                    ", \"target\": " + JsonString(target) + ", \"headers\": [";
  // Pairs in an array, not an object, keep repeated names and their order.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ", ";
    out += "[" + JsonString(headers[i].name) + ", " +
           JsonString(headers[i].value) + "]";
  }
  out += "], \"body_bytes\": " + std::to_string(body_bytes) + "}\n";
  return out;
}

const char kEchoHeader[] = "X-Echo-Request";

std::string EchoHeaderValue(const std::string& echo) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((echo.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < echo.size(); i += 3) {
    const std::size_t left = echo.size() - i;
    uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(echo[i]))
                    << 16;
    if (left > 1)
      bits |= static_cast<uint32_t>(static_cast<unsigned char>(echo[i + 1]))
              << 8;
    if (left > 2) bits |= static_cast<unsigned char>(echo[i + 2]);
    // Missing bytes count as zero bits: "M" (0x4D) gives the indexes 19 and 16, then padding, so
    // "TQ==".
    out += kDigits[(bits >> 18) & 63];
    out += kDigits[(bits >> 12) & 63];
    out += left > 1 ? kDigits[(bits >> 6) & 63] : '=';
    out += left > 2 ? kDigits[bits & 63] : '=';
  }
  return out;
}

std::string SeenJson(const std::map<std::string, int>& seen) {
  std::string out = "{";
  bool first = true;
  // The map iterates in key order, so equal tables give identical text; an empty one gives {}.
  for (const auto& entry : seen) {
    if (!first) out += ", ";
    first = false;
    out += JsonString(entry.first) + ": " + std::to_string(entry.second);
  }
  out += "}\n";
  return out;
}

}  // namespace tambex_tools
