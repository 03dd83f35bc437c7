#pragma once

#include <string>
#include <string_view>

// Conversions at the program's edges. Inside, text is UTF-8; files are
// Windows-1252; ODBC speaks UTF-16.
namespace vormeta::text {

// Every byte decodes to one character; the five bytes that Windows-1252
// leaves undefined map to the C1 control of the same value, as Windows does.
std::string DecodeWindows1252(std::string_view bytes);

// A character that Windows-1252 cannot hold becomes "?".
std::string EncodeWindows1252(std::string_view utf8);

// Upper case of one Windows-1252 byte where that is a single Windows-1252
// character ("ç" -> "Ç", "ÿ" -> "Ÿ"); "ß" and "µ" stay.
char UpperWindows1252(char byte);
std::string UpperWindows1252(std::string_view bytes);

std::u16string Utf8ToUtf16(std::string_view utf8);
void AppendUtf16(std::u16string& out, std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vormeta::text
