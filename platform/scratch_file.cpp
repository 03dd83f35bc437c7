#include "scratch_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "failure.h"

namespace vormeta::text {
namespace {

constexpr std::size_t kHeldInMemory = std::size_t{1} << 20;
constexpr std::size_t kReadStep = std::size_t{1} << 16;

[[noreturn]] void FailWriting(const std::string& path, int error) {
  if (error == ENOSPC || error == EFBIG) {
    throw Failure(failure_number::kDiskFull, "Disco cheio ao gravar o arquivo " + path + ": " + std::strerror(error));
  }
  throw Failure(failure_number::kFileAccess, "Erro ao gravar o arquivo " + path + ": " + std::strerror(error));
}

}  // namespace

ScratchFile::ScratchFile(std::string path) : path_(std::move(path)), file_(nullptr, &std::fclose) {}

ScratchFile::~ScratchFile() {
  if (scratch_.empty()) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(FileSystemPath(scratch_), ignored);
}

void ScratchFile::Write(std::string_view bytes) {
  pending_ += bytes;
  if (pending_.size() >= kHeldInMemory) Flush();
}

void ScratchFile::Flush() {
  if (!file_) {
    scratch_ = AsideName(path_);
    file_.reset(OpenFile(scratch_, "w+b"));
    if (!file_) FailWriting(path_, errno);
  }
  if (std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size()) FailWriting(path_, errno);
  pending_.clear();
}

void ScratchFile::CopyInto(FileAside& target) {
  if (file_) {
    if (std::fflush(file_.get()) != 0) FailWriting(path_, errno);
    std::rewind(file_.get());
    std::string step(kReadStep, '\0');
    while (const std::size_t got = std::fread(step.data(), 1, step.size(), file_.get())) {
      target.Write(std::string_view(step.data(), got));
    }
    if (std::ferror(file_.get())) {
      throw Failure(failure_number::kFileAccess, "Erro ao ler o arquivo " + scratch_ + ": " + std::strerror(errno));
    }
    std::fseek(file_.get(), 0, SEEK_END);
  }
  target.Write(pending_);
}

}  // namespace vormeta::text
