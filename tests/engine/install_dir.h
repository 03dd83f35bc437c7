#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure.h"
#include "failure_of.h"
#include "test_system.h"
#include "text_codec.h"

namespace vormeta::testing {

// The separator the program writes between a folder and what it holds.
#ifdef _WIN32
inline const std::string kSeparator = "\\";
#else
inline const std::string kSeparator = "/";
#endif

// A fresh installation folder with a scripts folder, removed at the end.
class InstallDirFixture {
 public:
  InstallDirFixture() { std::filesystem::create_directory(folder_.Path() / "scripts"); }

  // In UTF-8, as the program takes paths.
  std::string Path() const { return folder_.Utf8(); }

  // Writes the dictionary from UTF-8 text, stored as Windows-1252.
  void WriteDictionary(const std::string& utf8) const { WriteBytes("dicionario.txt", text::EncodeWindows1252(utf8)); }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_.Path() / name, std::ios::binary) << bytes;
  }
  std::string ReadBytes(const std::string& relative) const {
    std::ifstream in(folder_.Path() / relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The file's text decoded from Windows-1252.
  std::string Script() const { return text::DecodeWindows1252(ReadBytes("scripts/script_atualiza.sql")); }
  std::string Log() const { return text::DecodeWindows1252(ReadBytes("log_dicionario.txt")); }

 private:
  TemporaryFolder folder_;
};

// One dictionary line: quoted names, type, nullability and default; bare
// precision and scale; fields 2 and 4 hold values the reader never reads.
inline std::string DictLine(const std::string& table, const std::string& column, const std::string& type,
                            const std::string& precision, const std::string& scale, const std::string& nullability,
                            const std::string& default_text) {
  return "\"" + table + "\"|\"" + column + "\"|1|\"" + type + "\"|4|" + precision + "|" + scale + "|\"" +
         nullability + "\"|\"" + default_text + "\"\r\n";
}

// Lines joined with CR LF after each, as the script and log store them.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Log lines: each message between double quotes.
inline std::string Quoted(const std::vector<std::string>& messages) {
  std::vector<std::string> lines;
  for (const auto& m : messages) lines.push_back("\"" + m + "\"");
  return Lines(lines);
}

// Script lines: each statement followed by GO.
inline std::string WithGo(const std::vector<std::string>& statements) {
  std::vector<std::string> lines;
  for (const auto& s : statements) {
    lines.push_back(s);
    lines.push_back("GO");
  }
  return Lines(lines);
}

// The run reads its folder from VORMETA_HOME, as the program does.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& path) : home_("VORMETA_HOME", path) {}

 private:
  ScopedEnvironment home_;
};


}  // namespace vormeta::testing
