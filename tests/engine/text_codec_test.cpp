#include "text_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "byte_scan.h"

#include "test_system.h"

namespace vormeta::text {
namespace {

TEST(TextCodec, EveryWindows1252ByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(EncodeWindows1252(DecodeWindows1252(all)), all);
  EXPECT_EQ(DecodeWindows1252("\x80\xe7"), "€ç");
}

TEST(TextCodec, CharactersOutsideWindows1252BecomeQuestionMarks) {
  EXPECT_EQ(EncodeWindows1252("a\xe4\xb8\xad" "b\xf0\x9f\x98\x80" "c"), "a?b?c");  // CJK and an emoji
  EXPECT_EQ(EncodeWindows1252("\xff"), "?");  // malformed UTF-8
}

TEST(TextCodec, UpperCaseStaysWithinWindows1252) {
  EXPECT_EQ(DecodeWindows1252(UpperWindows1252(EncodeWindows1252("ação çÿšœž ßµ ÷"))), "AÇÃO ÇŸŠŒŽ ßµ ÷");
}

// The searches read many bytes at a time: what they find must not depend
// on where it falls in a block, nor on a byte like it in the next block.
TEST(ByteScan, FindsTheFirstMatchWhereverItFalls) {
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      SCOPED_TRACE(::testing::Message() << "size " << size << ", match at " << at);
      std::string text(size, 'x');
      if (at < size) text[at] = '\n';
      if (at + 1 < size) text[at + 1] = '\r';  // a second match never wins over the first
      EXPECT_EQ(FindLineBreak(text, 0), at);
      if (at + 2 <= size) EXPECT_EQ(FindLineBreak(text, at + 2), size);  // past both, nothing
      std::string high(size, 'x');
      if (at < size) high[at] = '\xE7';
      EXPECT_EQ(FindNonAscii(high, 0), at);
      EXPECT_EQ(IsAsciiText(high), at == size);
    }
  }
}

TEST(ByteScan, FindsEachBarUpToTheLimit) {
  for (std::size_t size = 1; size <= 40; ++size) {
    std::string text(size, 'a');
    std::vector<std::uint32_t> bars;
    for (std::size_t i = 0; i < size; i += 3) {
      text[i] = '|';
      bars.push_back(static_cast<std::uint32_t>(i));
    }
    std::array<std::uint32_t, 5> found{};
    const std::size_t count = byte_scan::FindEach(text, '|', found);
    ASSERT_EQ(count, std::min<std::size_t>(bars.size(), found.size())) << size;
    EXPECT_TRUE(std::equal(found.begin(), found.begin() + count, bars.begin())) << size;
  }
}

TEST(TextCodec, EncodesInPlaceAsItEncodesACopy) {
  const std::string cases[] = {"", "ASCII only", "ação", "€ then ASCII", "a\xe4\xb8\xad" "b\xf0\x9f\x98\x80", "\xff",
                               "tail ç"};
  for (const std::string& utf8 : cases) {
    std::string text = "kept ç" + utf8;
    EncodeWindows1252InPlace(text, 7);
    EXPECT_EQ(text, "kept ç" + EncodeWindows1252(utf8)) << utf8;
  }
}

TEST(TextCodec, UpperCasesAsciiAsWindows1252Does) {
  std::string all;
  for (int c = 0; c < 128; ++c) all += static_cast<char>(c);
  for (std::size_t start = 0; start < 16; ++start) {
    std::string upper = all.substr(start);
    UpperAscii(upper.data(), upper.size());
    EXPECT_EQ(upper, UpperWindows1252(all.substr(start))) << start;
  }
}

TEST(TextCodec, Utf16RoundTripKeepsSurrogatePairs) {
  const std::string text = "Tabela ç \xf0\x9f\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16(text).size(), 11u);
}

TEST(TextCodec, Utf16ToUtf8HandlesAsciiRunsAndBrokenSurrogates) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"TABELA_1", "TABELA_1"},
      {u"NOME ação", "NOME a\xc3\xa7\xc3\xa3o"},
      {u"ç then ASCII", "\xc3\xa7 then ASCII"},
      {u"x\U0001F600y", "x\xf0\x9f\x98\x80y"},
      {std::u16string(u"a") + char16_t(0xD83D), "a\xef\xbf\xbd"},  // a high surrogate that ends the text
      {std::u16string(u"a") + char16_t(0xDE00) + u"b", "a\xef\xbf\xbd" "b"},  // a low one alone
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
}

TEST(TextCodec, AppendUtf16AddsToWhatIsThere) {
  std::u16string out = u"k=";
  AppendUtf16(out, "a\xc3\xa7\xf0\x9f\x98\x80");
  EXPECT_EQ(out, u"k=a\u00e7\U0001F600");
}

// A report must be UTF-8 that any reader takes, whatever bytes it was given.
TEST(TextCodec, ValidUtf8ReplacesEveryByteOfAMalformedSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ação \xe2\x82\xac \xf0\x9f\x98\x80", "Ação € \xf0\x9f\x98\x80"},         // well formed: as it is
      {"caf\xe9", "caf\xef\xbf\xbd"},                                            // Latin-1
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // an overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},                                // cut short
  };
  for (const auto& [bytes, utf8] : cases) EXPECT_EQ(ValidUtf8(bytes), utf8) << bytes;
}

#ifndef _WIN32
TEST(TextCodec, FromLocaleReadsWhatIsNotUtf8InTheLocalesCharacterSet) {
  {
    const testing::ScopedEnvironment ascii("LC_ALL", "C");
    EXPECT_EQ(FromLocale("Ação"), "Ação");
    EXPECT_EQ(FromLocale("caf\xe9!"), "caf\xef\xbf\xbd!");  // ASCII has no 0xE9
  }
  const testing::ScopedEnvironment utf8("LC_ALL", "C.UTF-8");
  EXPECT_EQ(FromLocale("caf\xe9"), "caf\xef\xbf\xbd");
}
#endif

// One rule for every record of the log, the analysis and the terminal.
TEST(TextCodec, EscapeControlsKeepsEachRecordOnOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"CLIENTES", "CLIENTES"},
      {"Ação €", "Ação €"},
      {"C:\\dados", "C:\\dados"},
      {"A\r\nGO", "A\\r\\nGO"},
      {"\tX\x01\x1b[2J\x7f", "\\tX\\x01\\x1B[2J\\x7F"},
      {"A\u0085B\u009b", "A\\x85B\\x9B"},  // NEL and the 8-bit CSI
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapeControls(text), escaped) << text;
  EXPECT_TRUE(HasUndefinedWindows1252Byte("A\x81"));
  EXPECT_TRUE(HasUndefinedWindows1252Byte("\x9d"));
  EXPECT_FALSE(HasUndefinedWindows1252Byte("\x80\x8a\xe7"));
}

}  // namespace
}  // namespace vormeta::text
