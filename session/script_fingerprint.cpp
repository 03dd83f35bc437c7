/*
 * Fingerprints the update script in one pass of 64 KiB reads: each byte feeds the byte count and a
 * 64-bit FNV-1a hash, while only the first eight bytes of each line are kept, enough to tell
 * whether the line is a "GO", which counts one statement.
 */
#include "script_fingerprint.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "text_file.h"

namespace vormeta {
namespace {

// The 64-bit FNV-1a offset basis and prime.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// A line "GO", as SQL Server's tools take it: any case, blanks around it.
bool IsGo(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return false;
  line.remove_prefix(first);
  // Drops trailing blanks; a non-blank was found above, so this never trims past it.
  line.remove_suffix(line.size() - (line.find_last_not_of(" \t\r") + 1));
  return line.size() == 2 && (line[0] == 'G' || line[0] == 'g') && (line[1] == 'O' || line[1] == 'o');
}

}  // namespace

ScriptFingerprint FingerprintOf(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(text::OpenFile(path, "rb"), &std::fclose);
  ScriptFingerprint script;
  if (!file) return script;
  script.hash = kFnvOffset;
  std::string line;  // the start of the current line: enough to tell a "GO"
  bool long_line = false;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    script.bytes += got;
    for (std::size_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      script.hash = (script.hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
      if (c == '\n') {
        // Only a line of at most eight bytes, blanks and CR included, can count.
        script.statements += !long_line && IsGo(line) ? 1 : 0;
        line.clear();
        long_line = false;
      } else if (line.size() < 8) {
        line += c;
      } else {
        long_line = true;
      }
    }
  }
  // A read error discards the partial result, so the script reads as not found.
  if (std::ferror(file.get())) return ScriptFingerprint{};
  // A last line without a newline still counts.
  script.statements += !long_line && IsGo(line) ? 1 : 0;
  script.found = true;
  return script;
}

std::string StatementCount(std::int64_t statements) {
  // Only exactly one is singular; zero takes the plural.
  return statements == 1 ? "1 instrução" : std::to_string(statements) + " instruções";
}

}  // namespace vormeta
