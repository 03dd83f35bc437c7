#include "text_codec.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vormeta::text
