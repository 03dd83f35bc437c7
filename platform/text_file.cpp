#include "text_file.h"

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "text_codec.h"

namespace vormeta::text {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // Doubled separators at a join belong to no folder name.
  auto end = slash;
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

LineReader::LineReader(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "rb"), &std::fclose) {
  if (file_) return;
  const int error = errno;
  if (error == ENOENT) throw Failure(failure_number::kFileNotFound, "Arquivo não encontrado: " + path);
  throw Failure(failure_number::kFileAccess, "Não foi possível abrir o arquivo " + path + ": " + Reason(error));
}

bool LineReader::Refill() {
  buffer_.resize(kBufferSize);
  const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
  if (got == 0 && std::ferror(file_.get())) {
    throw Failure(failure_number::kFileAccess, "Erro ao ler o arquivo " + path_ + ": " + Reason(errno));
  }
  buffer_.resize(got);
  pos_ = 0;
  return got > 0;
}

bool LineReader::NextLine(std::string& line) {
  line.clear();
  if (pos_ == buffer_.size() && !Refill()) return false;
  for (;;) {
    const std::size_t end = buffer_.find_first_of("\r\n", pos_);
    if (end == std::string::npos) {
      line.append(buffer_, pos_);
      pos_ = buffer_.size();
      if (!Refill()) return true;
      continue;
    }
    line.append(buffer_, pos_, end - pos_);
    pos_ = end + 1;
    if (buffer_[end] == '\r' && (pos_ < buffer_.size() || Refill()) && buffer_[pos_] == '\n') ++pos_;
    return true;
  }
}

LineWriter::LineWriter(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "wb"), &std::fclose) {
  if (file_) {
    std::setvbuf(file_.get(), nullptr, _IOFBF, kBufferSize);
    return;
  }
  const int error = errno;
  if (error == ENOENT) throw Failure(failure_number::kPathNotFound, "Pasta não encontrada: " + FolderOf(path));
  throw Failure(failure_number::kFileAccess, "Não foi possível criar o arquivo " + path + ": " + Reason(error));
}

void LineWriter::WriteLine(std::string_view utf8) {
  std::string bytes = EncodeWindows1252(utf8);
  bytes += "\r\n";
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) FailWrite(errno);
}

void LineWriter::Close() {
  if (!file_) return;
  std::FILE* file = file_.release();
  const bool flushed = std::fflush(file) == 0;
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) FailWrite(flushed ? errno : error);
}

void LineWriter::FailWrite(int error) const {
  if (error == ENOSPC || error == EFBIG) {
    throw Failure(failure_number::kDiskFull, "Disco cheio ao gravar o arquivo " + path_ + ": " + Reason(error));
  }
  throw Failure(failure_number::kFileAccess, "Erro ao gravar o arquivo " + path_ + ": " + Reason(error));
}

}  // namespace vormeta::text
