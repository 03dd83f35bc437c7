#include "text_codec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_scan.h"

#ifndef _WIN32
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace vormeta::text {
namespace {

// Code points of bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePointOf(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

int ByteOf(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<int>(code_point);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == code_point) return static_cast<int>(0x80 + i);
  }
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point at pos and advances it; malformed input yields U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3;
    cp = lead & 0x07;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < length; ++i) {
    if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
  }
  return cp;
}

// The length of the well-formed UTF-8 sequence at pos (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF); 0 when there is none.
std::size_t WellFormedLength(std::string_view s, std::size_t pos) {
  const auto at = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (pos + length > s.size() || at(pos + 1) < low || at(pos + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((at(pos + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool IsWellFormed(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t length = WellFormedLength(s, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

#ifndef _WIN32
// The character set of the user's locale as iconv names it; empty when the
// locale is UTF-8's or cannot be had.
std::string LocaleCharacterSet() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return {};
  std::string name = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return name == "UTF-8" || name == "utf8" ? std::string() : name;
}

// bytes read in the given character set; a byte it cannot read becomes U+FFFD.
std::string ConvertedToUtf8(std::string_view bytes, const std::string& character_set) {
  const iconv_t converter = iconv_open("UTF-8", character_set.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return ValidUtf8(bytes);
  std::string out;
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  char buffer[256];
  while (in_left > 0) {
    char* out_at = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &in_left, &out_at, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_at - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte the character set does not have, or a sequence cut short.
      out += kReplacementUtf8;
      ++in;
      --in_left;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return ValidUtf8(out);
}
#endif

}  // namespace

bool HasUndefinedWindows1252Byte(std::string_view bytes) {
  return bytes.find_first_of("\x81\x8D\x8F\x90\x9D") != std::string_view::npos;
}

std::string ValidUtf8(std::string_view bytes) {
  if (IsWellFormed(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = WellFormedLength(bytes, pos);
    if (length == 0) {
      out += kReplacementUtf8;
      ++pos;
    } else {
      out.append(bytes, pos, length);
      pos += length;
    }
  }
  return out;
}

std::string FromLocale(std::string_view bytes) {
  if (IsWellFormed(bytes)) return std::string(bytes);
#ifndef _WIN32
  const std::string character_set = LocaleCharacterSet();
  if (!character_set.empty()) return ConvertedToUtf8(bytes, character_set);
#endif
  return ValidUtf8(bytes);
}

std::string EscapeControls(std::string_view utf8) {
  std::string out;
  AppendControlsEscaped(out, utf8);
  return out;
}

namespace {

// The control character at i (C0, DEL, or a C1 control, two bytes in UTF-8
// from C2 80 to C2 9F), or -1.
int ControlAt(std::string_view utf8, std::size_t i) {
  const auto b = static_cast<unsigned char>(utf8[i]);
  if (b < 0x20 || b == 0x7F) return b;
  if (b == 0xC2 && i + 1 < utf8.size()) {
    const auto next = static_cast<unsigned char>(utf8[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return next;
  }
  return -1;
}

// Where a control character may begin at or after from: a C0 control, DEL
// or a C2 lead byte (which begins a C1 control or another character).
std::size_t FindControlLead(std::string_view utf8, std::size_t from) {
  using byte_scan::Block;
  return byte_scan::FindFirst(
      utf8, from, [](const Block& b) { return b.Below(0x20) | b.Equal(0x7F) | b.Equal(0xC2); },
      [](unsigned char c) { return c < 0x20 || c == 0x7F || c == 0xC2; });
}

}  // namespace

bool HasControls(std::string_view utf8) {
  for (std::size_t i = FindControlLead(utf8, 0); i < utf8.size(); i = FindControlLead(utf8, i + 1)) {
    if (ControlAt(utf8, i) >= 0) return true;
  }
  return false;
}

void AppendControlsEscaped(std::string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    // The text between controls goes as it is.
    const std::size_t next = FindControlLead(utf8, i);
    out += utf8.substr(i, next - i);
    if (next == utf8.size()) return;
    const int control = ControlAt(utf8, next);
    // A C1 control is two bytes; a C2 that begins none is a character like another.
    i = next + (control >= 0x80 ? 2 : 1);
    switch (control) {
      case -1: out += utf8[next]; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: {
        constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[(control >> 4) & 0xF];
        out += kHex[control & 0xF];
      }
    }
  }
}

// ASCII reads the same in both encodings; most text is nothing else.
std::string DecodeWindows1252(std::string_view bytes) {
  if (IsAsciiText(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char b : bytes) AppendUtf8(out, CodePointOf(static_cast<unsigned char>(b)));
  return out;
}

void AppendUpperDecodedWindows1252(std::string& out, std::string_view bytes) {
  if (IsAsciiText(bytes)) {
    const std::size_t start = out.size();
    out += bytes;
    UpperAscii(out.data() + start, bytes.size());
    return;
  }
  for (char b : bytes) AppendUtf8(out, CodePointOf(static_cast<unsigned char>(UpperWindows1252(b))));
}

std::string EncodeWindows1252(std::string_view utf8) {
  std::string out;
  AppendEncodedWindows1252(out, utf8);
  return out;
}

void EncodeWindows1252InPlace(std::string& text, std::size_t from) {
  // A character never takes more bytes in Windows-1252 than in UTF-8, so
  // what is written never passes what is still to read.
  std::size_t read = FindNonAscii(text, from);
  std::size_t write = read;
  while (read < text.size()) {
    const int byte = ByteOf(NextCodePoint(text, read));
    text[write++] = byte < 0 ? '?' : static_cast<char>(byte);
    const std::size_t ascii_end = FindNonAscii(text, read);
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(read), text.begin() + static_cast<std::ptrdiff_t>(ascii_end),
              text.begin() + static_cast<std::ptrdiff_t>(write));
    write += ascii_end - read;
    read = ascii_end;
  }
  text.resize(write);
}

void AppendEncodedWindows1252(std::string& out, std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    // ASCII between the other characters goes as it is.
    const std::size_t ascii_end = FindNonAscii(utf8, pos);
    out += utf8.substr(pos, ascii_end - pos);
    pos = ascii_end;
    if (pos == utf8.size()) return;
    const int byte = ByteOf(NextCodePoint(utf8, pos));
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
}

std::string UpperWindows1252(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = UpperWindows1252(c);
  return out;
}

void AppendUtf16(std::u16string& out, std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, pos);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  AppendUtf16(out, utf8);
  return out;
}

// Most text a database sends is ASCII: that prefix is copied unit for unit
// before the general path takes over.
std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::size_t ascii = 0;
  while (ascii < utf16.size() && utf16[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  std::transform(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(ascii), out.begin(),
                 [](char16_t c) { return static_cast<char>(c); });
  if (ascii == utf16.size()) return out;
  out.reserve(utf16.size() + (utf16.size() - ascii));
  for (std::size_t i = ascii; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace vormeta::text
