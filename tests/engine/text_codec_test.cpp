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

}  // namespace
}  // namespace vormeta::text
