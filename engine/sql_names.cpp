#include "sql_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>

#include "byte_scan.h"
#include "text_codec.h"

namespace vormeta::sql {
namespace {

// The reserved keywords of Transact-SQL, in byte order for a binary search.
constexpr std::string_view kReservedWords[] = {
    "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "BACKUP", "BEGIN", "BETWEEN", "BREAK",
    "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CHECK", "CHECKPOINT", "CLOSE", "CLUSTERED", "COALESCE", "COLLATE",
    "COLUMN", "COMMIT", "COMPUTE", "CONSTRAINT", "CONTAINS", "CONTAINSTABLE", "CONTINUE", "CONVERT", "CREATE",
    "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE",
    "DBCC", "DEALLOCATE", "DECLARE", "DEFAULT", "DELETE", "DENY", "DESC", "DISK", "DISTINCT", "DISTRIBUTED",
    "DOUBLE", "DROP", "DUMP", "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "EXIT",
    "EXTERNAL", "FETCH", "FILE", "FILLFACTOR", "FOR", "FOREIGN", "FREETEXT", "FREETEXTTABLE", "FROM", "FULL",
    "FUNCTION", "GOTO", "GRANT", "GROUP", "HAVING", "HOLDLOCK", "IDENTITY", "IDENTITYCOL", "IDENTITY_INSERT", "IF",
    "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "KILL", "LEFT", "LIKE", "LINENO",
    "LOAD", "MERGE", "NATIONAL", "NOCHECK", "NONCLUSTERED", "NOT", "NULL", "NULLIF", "OF", "OFF", "OFFSETS", "ON",
    "OPEN", "OPENDATASOURCE", "OPENQUERY", "OPENROWSET", "OPENXML", "OPTION", "OR", "ORDER", "OUTER", "OVER",
    "PERCENT", "PIVOT", "PLAN", "PRECISION", "PRIMARY", "PRINT", "PROC", "PROCEDURE", "PUBLIC", "RAISERROR", "READ",
    "READTEXT", "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT", "RETURN", "REVERT", "REVOKE",
    "RIGHT", "ROLLBACK", "ROWCOUNT", "ROWGUIDCOL", "RULE", "SAVE", "SCHEMA", "SECURITYAUDIT", "SELECT",
    "SEMANTICKEYPHRASETABLE", "SEMANTICSIMILARITYDETAILSTABLE", "SEMANTICSIMILARITYTABLE", "SESSION_USER", "SET",
    "SETUSER", "SHUTDOWN", "SOME", "STATISTICS", "SYSTEM_USER", "TABLE", "TABLESAMPLE", "TEXTSIZE", "THEN", "TO",
    "TOP", "TRAN", "TRANSACTION", "TRIGGER", "TRUNCATE", "TRY_CONVERT", "TSEQUAL", "UNION", "UNIQUE", "UNPIVOT",
    "UPDATE", "UPDATETEXT", "USE", "USER", "VALUES", "VARYING", "VIEW", "WAITFOR", "WHEN", "WHERE", "WHILE", "WITH",
    "WRITETEXT"};
static_assert(std::ranges::adjacent_find(kReservedWords, std::greater_equal<>{}) == std::end(kReservedWords),
              "kReservedWords must be sorted, without repeats");
constexpr bool IsWordCharacter(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
static_assert(std::ranges::all_of(kReservedWords,
                                  [](std::string_view word) { return std::ranges::all_of(word, IsWordCharacter); }),
              "a name with any other character is no reserved word");
constexpr std::size_t kLongestReservedWord = std::ranges::max(kReservedWords, {}, &std::string_view::size).size();

// One code point of UTF-8 text, advancing pos past it; malformed text yields U+FFFD.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  const int length = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (length < 0) return 0xFFFD;
  char32_t c = lead & (0x3F >> length);
  for (int i = 0; i < length; ++i) {
    if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  return c;
}

bool IsLetter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // The letters of Windows-1252 beyond ASCII.
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) return true;
  switch (c) {
    case 0x0152: case 0x0153: case 0x0160: case 0x0161: case 0x0178: case 0x017D: case 0x017E: case 0x0192:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Where the reserved words of each first letter begin in kReservedWords
// (the entry after Z is the list's end), so that a name is compared with a
// few words of its own letter.
constexpr std::array<std::size_t, 27> ReservedWordsByLetter() {
  std::array<std::size_t, 27> first{};
  std::size_t word = 0;
  for (std::size_t letter = 0; letter < first.size(); ++letter) {
    while (word < std::size(kReservedWords) && kReservedWords[word][0] < 'A' + static_cast<int>(letter)) ++word;
    first[letter] = word;
  }
  return first;
}
constexpr std::array<std::size_t, 27> kReservedWordsByLetter = ReservedWordsByLetter();

// The lengths of the reserved words of each first letter, a bit each: most
// names have a length that no word of their letter has.
constexpr std::array<std::uint32_t, 26> ReservedLengthsByLetter() {
  static_assert(kLongestReservedWord < 32);
  std::array<std::uint32_t, 26> lengths{};
  for (const std::string_view word : kReservedWords) lengths[word[0] - 'A'] |= std::uint32_t{1} << word.size();
  return lengths;
}
constexpr std::array<std::uint32_t, 26> kReservedLengthsByLetter = ReservedLengthsByLetter();

// name holds letters and "_" alone, of ASCII.
bool IsReservedWord(std::string_view name) {
  const char first_letter = AsciiUpper(name[0]);
  if (first_letter < 'A' || first_letter > 'Z' || name.size() > kLongestReservedWord) return false;
  const std::size_t letter = static_cast<std::size_t>(first_letter - 'A');
  if ((kReservedLengthsByLetter[letter] & (std::uint32_t{1} << name.size())) == 0) return false;
  char upper[kLongestReservedWord];
  std::transform(name.begin(), name.end(), upper, AsciiUpper);
  const auto* first = std::begin(kReservedWords) + kReservedWordsByLetter[letter];
  const auto* last = std::begin(kReservedWords) + kReservedWordsByLetter[letter + 1];
  return std::find(first, last, std::string_view(upper, name.size())) != last;
}

// What each ASCII character may be in a regular identifier.
enum AsciiClass : unsigned char {
  kNever = 0,
  kWordCharacter = 1,  // a letter or "_": may begin a name, and is all a reserved word holds
  kAfterFirst = 2,     // a digit, "$", "@" or "#": only after the first character
};

constexpr std::array<unsigned char, 128> AsciiClasses() {
  std::array<unsigned char, 128> classes{};
  for (int c = 0; c < 128; ++c) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool after_first = (c >= '0' && c <= '9') || c == '$' || c == '@' || c == '#';
    classes[c] = word ? kWordCharacter : after_first ? kAfterFirst : kNever;
  }
  return classes;
}
constexpr std::array<unsigned char, 128> kAsciiClasses = AsciiClasses();

// IsRegularIdentifier of a name all of ASCII, a look-up per character.
bool IsRegularAsciiIdentifier(std::string_view name) {
  if (kAsciiClasses[static_cast<unsigned char>(name[0])] != kWordCharacter) return false;
  bool could_be_word = true;
  for (const char c : name) {
    const unsigned char found = kAsciiClasses[static_cast<unsigned char>(c)];
    if (found == kNever) return false;
    could_be_word = could_be_word && found == kWordCharacter;
  }
  return !could_be_word || !IsReservedWord(name);
}

bool FitsOnLine(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // ASCII and Latin-1's letters and signs are Windows-1252's own.
  if (c <= 0xFF) return true;
  const std::string utf8 = text::Utf16ToUtf8(
      c >= 0x10000 ? std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                    static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))}
                   : std::u16string{static_cast<char16_t>(c)});
  return c == '?' || text::EncodeWindows1252(utf8) != "?";
}

// Appends text with every one of its mark characters doubled.
void AppendDoubling(std::string& out, std::string_view text, char mark) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t found = text.find(mark, pos);
    if (found == std::string_view::npos) {
      out += text.substr(pos);
      return;
    }
    out += text.substr(pos, found + 1 - pos);
    out += mark;
    pos = found + 1;
  }
}

}  // namespace

bool IsRegularIdentifier(std::string_view name) {
  if (name.empty()) return false;
  if (text::IsAsciiText(name)) return IsRegularAsciiIdentifier(name);
  bool could_be_word = true;
  for (std::size_t pos = 0; pos < name.size();) {
    const bool first = pos == 0;
    const char32_t c = NextCodePoint(name, pos);
    const bool allowed = IsLetter(c) || c == '_' || (!first && (IsDigit(c) || c == '$' || c == '@' || c == '#'));
    if (!allowed) return false;
    could_be_word = could_be_word && c < 0x80 && IsWordCharacter(AsciiUpper(static_cast<char>(c)));
  }
  // Only a name of letters and "_" alone can be a reserved word.
  return !could_be_word || !IsReservedWord(name);
}

std::string QuotedName(std::string_view name) {
  std::string quoted;
  AppendQuotedName(quoted, name);
  return quoted;
}

void AppendQuotedName(std::string& out, std::string_view name) {
  if (IsRegularIdentifier(name)) {
    out += name;
    return;
  }
  out += '[';
  AppendDoubling(out, name, ']');
  out += ']';
}

std::string InLiteral(std::string_view text) {
  std::string doubled;
  AppendInLiteral(doubled, text);
  return doubled;
}

void AppendInLiteral(std::string& out, std::string_view text) { AppendDoubling(out, text, '\''); }

std::string QualifiedName(const TableName& table) {
  if (table.InDefaultSchema()) return QuotedName(table.table);
  return QuotedName(table.schema) + "." + QuotedName(table.table);
}

std::string TableColumnArgument(const TableName& table, std::string_view column) {
  std::string argument;
  AppendTableColumnArgument(argument, QualifiedName(table), QuotedName(column));
  return argument;
}

void AppendTableColumnArgument(std::string& out, std::string_view qualified_table, std::string_view quoted_column) {
  out += '\'';
  AppendInLiteral(out, qualified_table);
  out += '.';
  AppendInLiteral(out, quoted_column);
  out += '\'';
}

bool FitsOnScriptLine(std::string_view text) {
  // Most text is printable ASCII, which every line holds.
  using text::byte_scan::Block;
  const auto unprintable = [](const Block& b) { return b.Below(0x20) | b.Equal(0x7F) | b.High(); };
  const auto unprintable_byte = [](unsigned char c) { return c < 0x20 || c >= 0x7F; };
  if (text::byte_scan::FindFirst(text, 0, unprintable, unprintable_byte) == text.size()) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!FitsOnLine(NextCodePoint(text, pos))) return false;
  }
  return true;
}

std::string UnicodeLiteralExpression(std::string_view text) {
  std::string expression = "N'";
  bool in_literal = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = NextCodePoint(text, pos);
    if (FitsOnLine(c)) {
      if (!in_literal) expression += " + N'";
      in_literal = true;
      expression += InLiteral(text.substr(start, pos - start));
      continue;
    }
    expression += in_literal ? "' + " : " + ";
    in_literal = false;
    // NCHAR takes UTF-16 code units: a character beyond them goes as its two halves.
    if (c >= 0x10000) {
      expression += "NCHAR(" + std::to_string(0xD800 + ((c - 0x10000) >> 10)) + ") + NCHAR(" +
                    std::to_string(0xDC00 + ((c - 0x10000) & 0x3FF)) + ")";
    } else {
      expression += "NCHAR(" + std::to_string(c) + ")";
    }
  }
  return expression + (in_literal ? "'" : "");
}

}  // namespace vormeta::sql
