#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORMETA_BYTE_SCAN_SSE2 1
#endif

// Byte searches many bytes at a time, for the loops that read a whole
// dictionary and write its script: a call to memchr per field, or a test per
// character, costs more than the search itself.
namespace vormeta::text::byte_scan {

// Eight bytes in a word, each tested apart: no carry crosses from one byte
// into the next.
using Word = std::uint64_t;

inline constexpr Word kOnes = 0x0101010101010101;
inline constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7F;
inline constexpr Word kHighs = 0x8080808080808080;

// The high bit of each byte of word that is zero, and of no other.
inline Word ZeroBytes(Word word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

// The high bit of each byte of word that equals byte.
inline Word Equal(Word word, unsigned char byte) { return ZeroBytes(word ^ (kOnes * byte)); }

// The high bit of each byte of word below limit (at most 0x80).
inline Word Below(Word word, unsigned char limit) {
  return ~(((word & kLow7) + kOnes * (0x80 - limit)) | word) & kHighs;
}

// The high bit of each byte of word past 0x7F.
inline Word High(Word word) { return word & kHighs; }

#ifdef VORMETA_BYTE_SCAN_SSE2
// Sixteen bytes of text, tested at once; a test gives a bit for each byte
// that passes it, the first byte's lowest.
class Block {
 public:
  using Mask = unsigned;
  static constexpr std::size_t kSize = 16;
  static constexpr bool kUsable = true;

  explicit Block(const char* bytes) : bytes_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))) {}

  Mask Equal(unsigned char byte) const { return Bits(_mm_cmpeq_epi8(bytes_, _mm_set1_epi8(static_cast<char>(byte)))); }
  Mask High() const { return Bits(bytes_); }
  // Bytes below limit (at most 0x7F): the comparison is signed, so the bytes past 0x7F are left out.
  Mask Below(unsigned char limit) const {
    return Bits(_mm_cmplt_epi8(bytes_, _mm_set1_epi8(static_cast<char>(limit)))) & ~High();
  }
  static std::size_t Position(Mask found) { return static_cast<std::size_t>(std::countr_zero(found)); }

 private:
  static Mask Bits(__m128i bytes) { return static_cast<Mask>(_mm_movemask_epi8(bytes)); }
  __m128i bytes_;
};
#else
// Eight bytes of text in a word; a test gives the high bit of each byte that
// passes it. Words are read in memory order only where the first byte is the lowest.
class Block {
 public:
  using Mask = Word;
  static constexpr std::size_t kSize = sizeof(Word);
  static constexpr bool kUsable = std::endian::native == std::endian::little;

  explicit Block(const char* bytes) { std::memcpy(&word_, bytes, sizeof word_); }

  Mask Equal(unsigned char byte) const { return byte_scan::Equal(word_, byte); }
  Mask High() const { return byte_scan::High(word_); }
  Mask Below(unsigned char limit) const { return byte_scan::Below(word_, limit); }
  static std::size_t Position(Mask found) { return static_cast<std::size_t>(std::countr_zero(found)) / 8; }

 private:
  Word word_;
};
#endif

// The first byte of text at or after from that matches; text.size() when
// none does. block_matches(block) gives the mask of a block's bytes that
// match, byte_matches(byte) the same of one byte.
template <class BlockMatches, class ByteMatches>
std::size_t FindFirst(std::string_view text, std::size_t from, BlockMatches block_matches, ByteMatches byte_matches) {
  std::size_t i = from;
  if constexpr (Block::kUsable) {
    for (; i + Block::kSize <= text.size(); i += Block::kSize) {
      const auto found = block_matches(Block(text.data() + i));
      if (found != 0) return i + Block::Position(found);
    }
  }
  for (; i < text.size(); ++i) {
    if (byte_matches(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

// Where the first bytes of text equal to byte are, up to found.size() of
// them; how many it found. One pass for all: a line's field separators.
template <std::size_t N>
std::size_t FindEach(std::string_view text, char byte, std::array<std::uint32_t, N>& found) {
  const auto wanted = static_cast<unsigned char>(byte);
  std::size_t count = 0, i = 0;
  if constexpr (Block::kUsable) {
    for (; i + Block::kSize <= text.size(); i += Block::kSize) {
      for (auto matches = Block(text.data() + i).Equal(wanted); matches != 0; matches &= matches - 1) {
        found[count++] = static_cast<std::uint32_t>(i + Block::Position(matches));
        if (count == N) return count;
      }
    }
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != wanted) continue;
    found[count++] = static_cast<std::uint32_t>(i);
    if (count == N) return count;
  }
  return count;
}

}  // namespace vormeta::text::byte_scan

namespace vormeta::text {

// The first CR or LF of text at or after from; text.size() when there is none.
inline std::size_t FindLineBreak(std::string_view text, std::size_t from) {
  using byte_scan::Block;
  return byte_scan::FindFirst(
      text, from, [](const Block& b) { return b.Equal('\r') | b.Equal('\n'); },
      [](unsigned char c) { return c == '\r' || c == '\n'; });
}

// The first byte of text at or after from past 0x7F; text.size() when there is none.
inline std::size_t FindNonAscii(std::string_view text, std::size_t from) {
  using byte_scan::Block;
  return byte_scan::FindFirst(
      text, from, [](const Block& b) { return b.High(); }, [](unsigned char c) { return c >= 0x80; });
}

// True when every byte of text is below 0x80: ASCII reads the same in
// Windows-1252 and UTF-8.
inline bool IsAsciiText(std::string_view text) { return FindNonAscii(text, 0) == text.size(); }

}  // namespace vormeta::text
