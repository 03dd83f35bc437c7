#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Line-by-line text files. Readers hand out raw bytes (the caller decodes);
// writers take UTF-8 and store Windows-1252 lines ended by CR LF.
namespace vormeta::text {

class LineReader {
 public:
  // Opens a regular file (a folder or a pipe fails at once, without waiting
  // for a writer). Fails with a description that names the file.
  explicit LineReader(const std::string& path);

  // Next line without its terminator (CR LF, lone CR or lone LF). False at
  // the end of the file; a file ending in a terminator has no empty last line.
  bool NextLine(std::string& line);

  // The same without a copy: line views the reader's buffer until the next
  // call. A line longer than most bytes is never held whole: it is read past
  // in the buffer's steps, line is left empty, and the answer says so.
  enum class Line { kEnd, kWhole, kTooLong };
  Line NextLine(std::string_view& line, std::size_t most);

  // The first bytes of what is left to read, at most count, without taking them.
  std::string_view Peek(std::size_t count);

 private:
  bool Refill();
  // Drops the LF of a CR LF whose CR ended the last line; false at the end of the file.
  bool AtNextLine();

  std::string path_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::string buffer_;
  std::size_t pos_ = 0;
  // The last line ended in CR: an LF right after it belongs to that line's end.
  bool after_cr_ = false;
};

// Writes lines in records: a record reaches the file whole or, when writing
// fails, not at all (the file is cut back to the end of the last whole
// record), so a failure never leaves half a statement behind.
class LineWriter {
 public:
  // Creates the file, or empties it. Fails with a description that names the
  // file, or its folder when that is missing.
  explicit LineWriter(const std::string& path);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // Writes the whole records still held and closes, quietly.
  ~LineWriter();

  void WriteRecord(std::initializer_list<std::string_view> utf8_lines);

  // A record made in place, for a writer that joins its lines from pieces:
  // StartRecord gives the buffer to append the first line's UTF-8 text to;
  // EndLine encodes that line, ends it and gives the buffer again for the
  // next line; EndRecord closes the record. A record never closed (its
  // making failed) is dropped when the next one starts or the file closes.
  std::string& StartRecord();
  std::string& EndLine();
  void EndRecord();

  // Writes what is held and closes; a failure is reported, and the file
  // then ends after its last whole record.
  void Close();

 private:
  void Flush();
  [[noreturn]] void FailWrite(int error);
  std::size_t RecordsEnd() const { return record_ends_.empty() ? 0 : record_ends_.back(); }

  std::string path_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::string pending_;
  std::vector<std::size_t> record_ends_;  // where each held record ends in pending_
  std::size_t line_start_ = 0;            // where the line being made begins in pending_
  std::uint64_t written_ = 0;             // bytes of whole records in the file
};

// A file written beside its place, under a name of its own
// (path + ".<process>.<n>.parcial", so that two runs writing the same path
// never write into one file), and put in place whole by Commit: flushed to
// the disk, then renamed over whatever path held. Until then path is not touched; a file never committed is
// removed when the object goes. Bytes are written as they are, through a
// fixed buffer, so that what it holds at once does not grow with the file.
class FileAside {
 public:
  // Creates the file aside. Fails with a description that names it, or its
  // folder when that is missing.
  explicit FileAside(const std::string& path);
  FileAside(const FileAside&) = delete;
  FileAside& operator=(const FileAside&) = delete;
  ~FileAside();

  // Fails naming path (a full disk as kDiskFull); the file aside is then
  // removed and every later call fails at once.
  void Write(std::string_view bytes);
  void Commit();

  const std::string& Path() const { return path_; }

 private:
  void Flush();
  [[noreturn]] void Fail(long number, const std::string& description);

  std::string path_;
  std::string partial_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  std::string pending_;
};

// A name of its own beside path, path + ".<process>.<n>.parcial": two
// writers of the same path never share one.
std::string AsideName(const std::string& path);

// Removes what an earlier run left at path, so that it cannot pass for this
// run's (a folder stays; a file the folder will not let go is emptied), and
// says in a few Portuguese words what is there now ("o arquivo anterior foi
// removido", "nenhum arquivo ficou no lugar").
std::string RemoveEarlierFile(const std::string& path);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// A path held in UTF-8, as the file system takes it (on Windows a
// std::string path would be read in the ANSI code page).
std::filesystem::path FileSystemPath(const std::string& utf8_path);

// std::fopen of a path held in UTF-8.
std::FILE* OpenFile(const std::string& utf8_path, const char* mode);

}  // namespace vormeta::text
