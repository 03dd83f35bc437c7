/*
 * Reads files line by line through a buffer that grows and slides, writes Windows-1252 CR LF
 * records that reach the disk whole or are cut back, and writes files beside their place before
 * renaming them in. kBufferSize sets both how much the reader takes per read and when the writers
 * pass held bytes to the file. A LineWriter record is made with StartRecord, one EndLine per line,
 * then EndRecord, and goes out on Flush, Close or destruction. A FileAside takes Write calls and
 * is put in place only by Commit.
 */
#include "text_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "byte_scan.h"
#include "failure.h"
#include "path_safety.h"
#include "text_codec.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vormeta::text {
namespace {

// 65536 bytes: what each Refill asks for, and the held size at which LineWriter and FileAside
// flush.
constexpr std::size_t kBufferSize = 1 << 16;

std::string Reason(int error) { return std::strerror(error); }

std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenRegularFile(const std::string& path) {
  std::error_code error;
  // The type is checked before opening, so a folder or a pipe fails here instead of in fopen.
  const auto status = std::filesystem::status(FileSystemPath(path), error);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw Failure(failure_number::kFileNotFound, "Arquivo não encontrado: " + path);
  }
  // When status fails for another reason, the check is skipped and the open below reports the
  // error.
  if (!error && status.type() != std::filesystem::file_type::regular) {
    throw Failure(failure_number::kFileAccess, "Não foi possível abrir o arquivo " + path + ": não é um arquivo comum.");
  }
  // A link that someone else could have put in place of the file is not
  // read through: it could lend the reader's rights to another's file.
  if (path_safety::LinkOthersCouldPlace(path)) {
    throw Failure(failure_number::kFileAccess, "Não foi possível abrir o arquivo " + path +
                                                   ": é um link simbólico numa pasta que outros usuários podem alterar.");
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFile(path, "rb"), &std::fclose);
  if (!file) {
    throw Failure(failure_number::kFileAccess, "Não foi possível abrir o arquivo " + path + ": " + Reason(errno));
  }
  return file;
}

}  // namespace

// Examples: "a//b.txt" has its last slash at 2, end steps back to 1 and gives "a"; "/x" gives "/";
// "x" gives ".".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // Doubled separators at a join belong to no folder name.
  auto end = slash;
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::filesystem::path FileSystemPath(const std::string& utf8_path) {
  return std::filesystem::path(std::u8string(utf8_path.begin(), utf8_path.end()));
}

std::FILE* OpenFile(const std::string& utf8_path, const char* mode) {
#ifdef _WIN32
  // wchar_t is 16 bits on Windows, so the UTF-16 mode can be passed as wide text.
  const std::u16string wide_mode = Utf8ToUtf16(mode);
  return _wfopen(FileSystemPath(utf8_path).c_str(), reinterpret_cast<const wchar_t*>(wide_mode.c_str()));
#else
  // Only "w" modes take the path below; reading and appending go straight to fopen.
  if (mode[0] != 'w') return std::fopen(utf8_path.c_str(), mode);
  // A file written is never reached through a link, and never emptied
  // before it is known to be a regular file.
  const int access = std::strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
  const int fd = path_safety::OpenWithoutLinks(utf8_path, access | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  // If fdopen fails, the descriptor is closed but errno is put back, since callers such as
  // LineWriter read it to choose their message.
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
#endif
}

LineReader::LineReader(const std::string& path) : path_(path), file_(OpenRegularFile(path)) {}

// Suppose pos_ is 60000 in a 65536-byte buffer: 5536 bytes are kept at the front and up to 65536
// more are read after them.
bool LineReader::Refill() {
  // Keeps what is left, so that a Peek can see past the buffer's end.
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kBufferSize);
  const std::size_t got = std::fread(buffer_.data() + kept, 1, kBufferSize, file_.get());
  buffer_.resize(kept + got);
  // A read error after some bytes still returns true; it comes out on the next call, once fread
  // gets nothing.
  if (got == 0 && std::ferror(file_.get())) {
    throw Failure(failure_number::kFileAccess, "Erro ao ler o arquivo " + path_ + ": " + Reason(errno));
  }
  return got > 0;
}

std::string_view LineReader::Peek(std::size_t count) {
  while (buffer_.size() - pos_ < count && Refill()) {
  }
  return std::string_view(buffer_).substr(pos_, count);
}

bool LineReader::NextLine(std::string& line) {
  std::string_view view;
  // A limit of npos means no line can count as too long.
  if (NextLine(view, std::string::npos) == Line::kEnd) return false;
  line.assign(view);
  return true;
}

bool LineReader::AtNextLine() {
  if (pos_ == buffer_.size() && !Refill()) return false;
  // The CR may have been the buffer's last byte, so the LF that goes with it is looked for only
  // now, after a possible Refill.
  if (after_cr_ && buffer_[pos_] == '\n') {
    ++pos_;
    // This is why a file that ends in CR LF gives no empty last line.
    if (pos_ == buffer_.size() && !Refill()) return false;
  }
  after_cr_ = false;
  return true;
}

LineReader::Line LineReader::NextLine(std::string_view& line, std::size_t most) {
  line = {};
  if (!AtNextLine()) return Line::kEnd;
  bool too_long = false;
  // After a Refill this lets the search go on past the bytes already scanned instead of starting
  // over.
  std::size_t searched = pos_;  // where the search for the line's end goes on
  for (;;) {
    const std::size_t end = FindLineBreak(buffer_, searched);
    // Example: most 10 with 30 bytes and no break so far sets pos_ to end, so the next Refill
    // drops those bytes and kept becomes 0.
    if (end - pos_ > most) {
      // What is read of a line too long is let go, a buffer at a time.
      too_long = true;
      pos_ = end;
    }
    if (end < buffer_.size()) {
      if (!too_long) line = std::string_view(buffer_).substr(pos_, end - pos_);
      // A lone CR also ends a line; the flag lets the next call swallow an LF that follows it.
      after_cr_ = buffer_[end] == '\r';
      pos_ = end + 1;
      return too_long ? Line::kTooLong : Line::kWhole;
    }
    // Refill moves what is kept to the buffer's start.
    const std::size_t kept = end - pos_;
    if (!Refill()) {
      // At the end of the file, a last line with no terminator still comes back as kWhole.
      if (!too_long) line = std::string_view(buffer_).substr(pos_, kept);
      pos_ = buffer_.size();
      return too_long ? Line::kTooLong : Line::kWhole;
    }
    // Refill has moved pos_ to 0, so the search picks up just after the kept bytes.
    searched = pos_ + kept;
  }
}

LineWriter::LineWriter(const std::string& path) : path_(path), file_(OpenFile(path, "wb"), &std::fclose) {
  if (file_) return;
  const int error = errno;
  // ENOENT is read as a missing folder, not a missing file, since the file is being created.
  if (error == ENOENT) throw Failure(failure_number::kPathNotFound, "Pasta não encontrada: " + FolderOf(path));
  throw Failure(failure_number::kFileAccess,
                "Não foi possível criar o arquivo " + path + ": " + path_safety::OpenFailureReason(path, error));
}

LineWriter::~LineWriter() {
  try {
    // A destructor must not throw, so a Failure from Close stops here.
    Close();
  } catch (const Failure&) {
    // Reported by Close to those who call it; the file already ends after a whole record.
  }
}

void LineWriter::WriteRecord(std::initializer_list<std::string_view> utf8_lines) {
  std::string& record = StartRecord();
  for (std::string_view line : utf8_lines) {
    record += line;
    EndLine();
  }
  EndRecord();
}

std::string& LineWriter::StartRecord() {
  if (!file_) throw Failure(failure_number::kFileAccess, "O arquivo " + path_ + " já foi fechado.");
  // A record left unfinished by a failed build is cut off back to the last closed record.
  pending_.resize(RecordsEnd());
  line_start_ = pending_.size();
  return pending_;
}

std::string& LineWriter::EndLine() {
  // Only the new line is encoded: earlier lines already hold Windows-1252 bytes, which read again
  // as UTF-8 would turn into "?".
  EncodeWindows1252InPlace(pending_, line_start_);
  pending_ += "\r\n";
  line_start_ = pending_.size();
  return pending_;
}

void LineWriter::EndRecord() {
  record_ends_.push_back(pending_.size());
  // The check comes after the record closes, so a record larger than the buffer is still written
  // whole.
  if (pending_.size() >= kBufferSize) Flush();
}

void LineWriter::Close() {
  if (!file_) return;
  Flush();
  // file_ is emptied before fclose, so that neither a second Close nor the destructor closes the
  // file again.
  std::FILE* file = file_.release();
  if (std::fclose(file) != 0) FailWrite(errno);
}

void LineWriter::Flush() {
  pending_.resize(RecordsEnd());  // a record never closed is not written
  if (pending_.empty()) return;
  if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size() ||
      std::fflush(file_.get()) != 0) {
    FailWrite(errno);
  }
  // written_ grows only by whole records, and FailWrite measures back from it.
  written_ += pending_.size();
  pending_.clear();
  record_ends_.clear();
}

// Example: written_ 1000, record ends {40, 90, 150} and 1120 bytes on disk keep 1090. If the size
// cannot be read, only written_ is kept.
void LineWriter::FailWrite(int error) {
  // The file keeps the held records that reached the disk whole; the part of
  // a record that did not fit is cut off again.
  std::error_code ignored;
#ifdef _WIN32
  file_.reset();
  const std::uintmax_t on_disk = std::filesystem::file_size(FileSystemPath(path_), ignored);
#else
  // Cut through the file itself: its name may meanwhile lead elsewhere.
  const int fd = dup(fileno(file_.get()));
  file_.reset();
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) ignored = std::error_code(errno, std::generic_category());
  const auto on_disk = static_cast<std::uintmax_t>(st.st_size);
#endif
  std::uint64_t keep = written_;
  for (const std::size_t end : record_ends_) {
    if (!ignored && written_ + end <= on_disk) keep = written_ + end;
  }
#ifdef _WIN32
  std::filesystem::resize_file(FileSystemPath(path_), keep, ignored);
#else
  if (fd >= 0) {
    // The write already failed: that failure is the one reported.
    [[maybe_unused]] const int cut = ftruncate(fd, static_cast<off_t>(keep));
    close(fd);
  }
#endif
  written_ = keep;
  pending_.clear();
  record_ends_.clear();
  // ENOSPC and EFBIG are both reported as a full disk.
  if (error == ENOSPC || error == EFBIG) {
    throw Failure(failure_number::kDiskFull, "Disco cheio ao gravar o arquivo " + path_ + ": " + Reason(error));
  }
  throw Failure(failure_number::kFileAccess, "Erro ao gravar o arquivo " + path_ + ": " + Reason(error));
}

std::string AsideName(const std::string& path) {
  static std::atomic<unsigned> next{0};
#ifdef _WIN32
  const auto process = _getpid();
#else
  const auto process = getpid();
#endif
  // The process id keeps runs apart and the atomic counter keeps calls within a run apart:
  // "out.txt" could become "out.txt.4321.1.parcial".
  return path + "." + std::to_string(process) + "." + std::to_string(++next) + ".parcial";
}

FileAside::FileAside(const std::string& path)
    : path_(path), partial_(AsideName(path)), file_(OpenFile(partial_, "wb"), &std::fclose) {
  if (file_) return;
  const int error = errno;
  if (error == ENOENT) throw Failure(failure_number::kPathNotFound, "Pasta não encontrada: " + FolderOf(path));
  throw Failure(failure_number::kFileAccess, "Não foi possível criar o arquivo " + partial_ + ": " + Reason(error));
}

FileAside::~FileAside() {
  // file_ is still set only when neither Commit nor Fail ran, so only an unfinished file aside
  // gets removed.
  if (!file_) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(FileSystemPath(partial_), ignored);
}

void FileAside::Write(std::string_view bytes) {
  if (!file_) throw Failure(failure_number::kFileAccess, "O arquivo " + path_ + " não pôde ser gravado.");
  pending_ += bytes;
  if (pending_.size() >= kBufferSize) Flush();
}

void FileAside::Flush() {
  if (pending_.empty()) return;
  if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size() ||
      std::fflush(file_.get()) != 0) {
    // errno is saved before Fail's file-system calls can change it.
    const int error = errno;
    Fail(error == ENOSPC || error == EFBIG ? failure_number::kDiskFull : failure_number::kFileAccess,
         (error == ENOSPC || error == EFBIG ? "Disco cheio ao gravar o arquivo " : "Erro ao gravar o arquivo ") +
             path_ + ": " + Reason(error));
  }
  pending_.clear();
}

void FileAside::Commit() {
  if (!file_) throw Failure(failure_number::kFileAccess, "O arquivo " + path_ + " não pôde ser gravado.");
  Flush();
  // On the disk before it takes the old one's place: a crash leaves one or the other whole.
#ifdef _WIN32
  const bool synced = _commit(_fileno(file_.get())) == 0;
#else
  // EINVAL means this file cannot be synced at all, and that is taken as success.
  const bool synced = fsync(fileno(file_.get())) == 0 || errno == EINVAL;
#endif
  // errno is saved before fclose can overwrite it; it matters only when the sync failed.
  const int sync_error = errno;
  std::FILE* file = file_.release();
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  if (!synced || !closed) {
    // When both steps failed, the sync error is the one reported.
    const int error = synced ? close_error : sync_error;
    Fail(error == ENOSPC || error == EFBIG ? failure_number::kDiskFull : failure_number::kFileAccess,
         (error == ENOSPC || error == EFBIG ? "Disco cheio ao gravar o arquivo " : "Erro ao gravar o arquivo ") +
             path_ + ": " + Reason(error));
  }
  std::error_code error;
  std::filesystem::rename(FileSystemPath(partial_), FileSystemPath(path_), error);
  if (error) {
    std::error_code ignored;
    // file_ has been released, so the destructor will not remove the file aside; that is done
    // here, and path is left untouched.
    std::filesystem::remove(FileSystemPath(partial_), ignored);
    throw Failure(failure_number::kFileAccess,
                  "Não foi possível pôr o arquivo " + path_ + " no lugar: " + error.message());
  }
}

void FileAside::Fail(long number, const std::string& description) {
  // Emptying file_ first makes later Write and Commit calls fail at once and leaves nothing for
  // the destructor to do.
  file_.reset();
  pending_.clear();
  std::error_code ignored;
  std::filesystem::remove(FileSystemPath(partial_), ignored);
  throw Failure(number, description);
}

std::string RemoveEarlierFile(const std::string& path) {
  const std::filesystem::path file = FileSystemPath(path);
  std::error_code error;
  // symlink_status looks at a link itself, so removal takes away the link, not what it points to.
  const auto status = std::filesystem::symlink_status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return "nenhum arquivo ficou no lugar";
  if (status.type() == std::filesystem::file_type::directory) {
    return "no lugar do arquivo há uma pasta, que ficou como estava";
  }
  if (std::filesystem::remove(file, error)) return "o arquivo anterior foi removido";
  // A folder that refuses the removal may still let the file be emptied.
  if (std::FILE* emptied = OpenFile(path, "wb")) {
    if (std::fclose(emptied) == 0) return "o arquivo anterior não pôde ser removido e foi esvaziado";
  }
  return "o arquivo anterior não pôde ser removido nem esvaziado (" + error.message() + ")";
}

}  // namespace vormeta::text
