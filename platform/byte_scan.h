#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// Byte searches eight bytes at a time, for the loops that read a whole
// dictionary: a call to memchr per field or per character of a line costs
// more than the search itself.
namespace vormeta::text {
namespace byte_scan_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
inline constexpr std::uint64_t kHighs = 0x8080808080808080;
// Words are read in memory order only where the first byte is the lowest.
inline constexpr bool kWordAtATime = std::endian::native == std::endian::little;

inline std::uint64_t WordAt(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The high bit of each byte of word that is zero, and of no other: no carry
// crosses from one byte into the next.
inline std::uint64_t ZeroBytes(std::uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

inline std::uint64_t BytesEqual(std::uint64_t word, char byte) {
  return ZeroBytes(word ^ (kOnes * static_cast<unsigned char>(byte)));
}

}  // namespace byte_scan_detail

// The first CR or LF of text at or after from; text.size() when there is none.
inline std::size_t FindLineBreak(std::string_view text, std::size_t from) {
  using namespace byte_scan_detail;
  std::size_t i = from;
  if constexpr (kWordAtATime) {
    for (; i + 8 <= text.size(); i += 8) {
      const std::uint64_t word = WordAt(text.data() + i);
      const std::uint64_t found = BytesEqual(word, '\r') | BytesEqual(word, '\n');
      if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') return i;
  }
  return text.size();
}

// The first byte of text at or after from that equals byte; text.size() when there is none.
inline std::size_t FindByte(std::string_view text, std::size_t from, char byte) {
  using namespace byte_scan_detail;
  std::size_t i = from;
  if constexpr (kWordAtATime) {
    for (; i + 8 <= text.size(); i += 8) {
      const std::uint64_t found = BytesEqual(WordAt(text.data() + i), byte);
      if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] == byte) return i;
  }
  return text.size();
}

// True when every byte of text is below 0x80: ASCII reads the same in
// Windows-1252 and UTF-8.
inline bool IsAsciiText(std::string_view text) {
  using namespace byte_scan_detail;
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) high |= WordAt(text.data() + i);
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & kHighs) == 0;
}

}  // namespace vormeta::text
