#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "byte_scan.h"

// Conversions at the program's edges. Inside, text is UTF-8; files are
// Windows-1252; ODBC speaks UTF-16.
namespace vormeta::text {

// Every byte decodes to one character; the five bytes that Windows-1252
// leaves undefined map to the C1 control of the same value, as Windows does.
std::string DecodeWindows1252(std::string_view bytes);

// A character that Windows-1252 cannot hold becomes "?".
std::string EncodeWindows1252(std::string_view utf8);
// The same, appended to out.
void AppendEncodedWindows1252(std::string& out, std::string_view utf8);
// The same of text from from on, in place.
void EncodeWindows1252InPlace(std::string& text, std::size_t from);

namespace codec_detail {

constexpr std::array<unsigned char, 256> UpperWindows1252Table() {
  std::array<unsigned char, 256> upper{};
  for (unsigned b = 0; b < 256; ++b) {
    const bool lower = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7);
    upper[b] = static_cast<unsigned char>(lower ? b - 0x20 : b);
  }
  upper[0x9A] = 0x8A;  // š
  upper[0x9C] = 0x8C;  // œ
  upper[0x9E] = 0x8E;  // ž
  upper[0xFF] = 0x9F;  // ÿ
  return upper;
}
inline constexpr std::array<unsigned char, 256> kUpperWindows1252 = UpperWindows1252Table();

}  // namespace codec_detail

// Upper case of one Windows-1252 byte where that is a single Windows-1252
// character ("ç" -> "Ç", "ÿ" -> "Ÿ"); "ß" and "µ" stay. A table, since the
// dictionary's every name goes through it.
inline char UpperWindows1252(char byte) {
  return static_cast<char>(codec_detail::kUpperWindows1252[static_cast<unsigned char>(byte)]);
}
std::string UpperWindows1252(std::string_view bytes);
// DecodeWindows1252(UpperWindows1252(bytes)) appended to out, without the strings between.
void AppendUpperDecodedWindows1252(std::string& out, std::string_view bytes);

// UpperWindows1252 of ASCII text in place, eight letters at a time: the
// bytes from 'a' to 'z' lose 0x20.
inline void UpperAscii(char* ascii, std::size_t size) {
  using namespace byte_scan;
  std::size_t at = 0;
  for (; at + sizeof(Word) <= size; at += sizeof(Word)) {
    Word word;
    std::memcpy(&word, ascii + at, sizeof word);
    word ^= (~Below(word, 'a') & Below(word, 'z' + 1)) >> 2;
    std::memcpy(ascii + at, &word, sizeof word);
  }
  for (; at < size; ++at) ascii[at] = UpperWindows1252(ascii[at]);
}

// True when bytes holds one of the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D): no conversion from Windows-1252 takes them.
bool HasUndefinedWindows1252Byte(std::string_view bytes);

// Text as UTF-8 that any reader takes: every byte that does not begin or
// continue a well-formed sequence (an overlong form, a surrogate, past
// U+10FFFF, a truncated one) becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Text from the command line or the environment, in UTF-8: kept when it is
// UTF-8 already, else read in the character set of the user's locale (what a
// POSIX terminal typed it in); what neither reads becomes U+FFFD.
std::string FromLocale(std::string_view bytes);

// A name or message on one line: each control character (C0, DEL and the C1
// controls) is shown as an escape, "\r", "\n", "\t", or "\xHH" with its code
// point, so that no name can break a record in two. Other text is kept as it is.
std::string EscapeControls(std::string_view utf8);
// The same, appended to out.
void AppendControlsEscaped(std::string& out, std::string_view utf8);
// True when EscapeControls would change utf8.
bool HasControls(std::string_view utf8);

std::u16string Utf8ToUtf16(std::string_view utf8);
void AppendUtf16(std::u16string& out, std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vormeta::text
