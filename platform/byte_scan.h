#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// Byte searches eight bytes at a time, for the loops that read a whole
// dictionary and write its script: a call to memchr per field, or a test per
// character, costs more than the search itself.
namespace vormeta::text::byte_scan {

using Word = std::uint64_t;

inline constexpr Word kOnes = 0x0101010101010101;
inline constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7F;
inline constexpr Word kHighs = 0x8080808080808080;

// The high bit of each byte of word that is zero, and of no other: no carry
// crosses from one byte into the next.
inline Word ZeroBytes(Word word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

// The high bit of each byte of word that equals byte.
inline Word Equal(Word word, unsigned char byte) { return ZeroBytes(word ^ (kOnes * byte)); }

// The high bit of each byte of word below limit (at most 0x80).
inline Word Below(Word word, unsigned char limit) {
  return ~(((word & kLow7) + kOnes * (0x80 - limit)) | word) & kHighs;
}

// The high bit of each byte of word past 0x7F.
inline Word High(Word word) { return word & kHighs; }

// The first byte of text at or after from that matches; text.size() when
// none does. word_matches(word) gives the high bit of each byte of an
// eight-byte word that matches, byte_matches(byte) the same of one byte.
template <class WordMatches, class ByteMatches>
std::size_t FindFirst(std::string_view text, std::size_t from, WordMatches word_matches, ByteMatches byte_matches) {
  std::size_t i = from;
  // Words are read in memory order only where the first byte is the lowest.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + sizeof(Word) <= text.size(); i += sizeof(Word)) {
      Word word;
      std::memcpy(&word, text.data() + i, sizeof word);
      const Word found = word_matches(word);
      if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    }
  }
  for (; i < text.size(); ++i) {
    if (byte_matches(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

}  // namespace vormeta::text::byte_scan

namespace vormeta::text {

// The first CR or LF of text at or after from; text.size() when there is none.
inline std::size_t FindLineBreak(std::string_view text, std::size_t from) {
  using namespace byte_scan;
  return FindFirst(
      text, from, [](Word w) { return Equal(w, '\r') | Equal(w, '\n'); },
      [](unsigned char c) { return c == '\r' || c == '\n'; });
}

// The first byte of text at or after from that equals byte; text.size() when there is none.
inline std::size_t FindByte(std::string_view text, std::size_t from, char byte) {
  using namespace byte_scan;
  const auto wanted = static_cast<unsigned char>(byte);
  return FindFirst(
      text, from, [wanted](Word w) { return Equal(w, wanted); }, [wanted](unsigned char c) { return c == wanted; });
}

// The first byte of text at or after from past 0x7F; text.size() when there is none.
inline std::size_t FindNonAscii(std::string_view text, std::size_t from) {
  using namespace byte_scan;
  return FindFirst(text, from, High, [](unsigned char c) { return c >= 0x80; });
}

// True when every byte of text is below 0x80: ASCII reads the same in
// Windows-1252 and UTF-8.
inline bool IsAsciiText(std::string_view text) { return FindNonAscii(text, 0) == text.size(); }

}  // namespace vormeta::text
