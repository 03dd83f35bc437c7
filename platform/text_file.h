#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Line-by-line text files. Readers hand out raw bytes (the caller decodes);
// writers take UTF-8 and store Windows-1252 lines ended by CR LF.
namespace vormeta::text {

class LineReader {
 public:
  // Fails with a description that names the file.
  explicit LineReader(const std::string& path);

  // Next line without its terminator (CR LF, lone CR or lone LF). False at
  // the end of the file; a file ending in a terminator has no empty last line.
  bool NextLine(std::string& line);

 private:
  bool Refill();

  std::string path_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

class LineWriter {
 public:
  // Creates the file, or empties it. Fails with a description that names the
  // file, or its folder when that is missing.
  explicit LineWriter(const std::string& path);

  void WriteLine(std::string_view utf8);
  // Flushes and closes; a failing flush is reported. The destructor closes
  // quietly what a failure left open.
  void Close();

 private:
  [[noreturn]] void FailWrite(int error) const;

  std::string path_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace vormeta::text
