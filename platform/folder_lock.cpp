#include "folder_lock.h"

#ifdef _WIN32
#include "windows_api.h"
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "failure.h"
#include "text_codec.h"

namespace vormeta {
namespace {

constexpr const char* kLockFile = "vormeta.lock";

std::string LockPath(const std::string& folder) {
  const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
#ifdef _WIN32
  return folder + (separated ? "" : "\\") + kLockFile;
#else
  return folder + (separated ? "" : "/") + kLockFile;
#endif
}

[[noreturn]] void FailBusy(const std::string& folder) {
  throw Failure(failure_number::kRunInProgress,
                "Outra comparação está em andamento na pasta " + folder + ". Tente de novo quando ela terminar.");
}

[[noreturn]] void FailOpen(const std::string& folder, bool missing, const std::string& reason) {
  if (missing) throw Failure(failure_number::kPathNotFound, "Pasta não encontrada: " + folder);
  throw Failure(failure_number::kFileAccess,
                "Não foi possível criar o arquivo de bloqueio " + LockPath(folder) + ": " + reason);
}

}  // namespace

#ifdef _WIN32
FolderLock::FolderLock(const std::string& folder) {
  const std::u16string path = text::Utf8ToUtf16(LockPath(folder));
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    FailOpen(folder, error == ERROR_PATH_NOT_FOUND, "erro " + std::to_string(error));
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    CloseHandle(file);
    FailBusy(folder);
  }
  handle_ = file;
}

FolderLock::~FolderLock() { CloseHandle(static_cast<HANDLE>(handle_)); }
#else
FolderLock::FolderLock(const std::string& folder)
    : fd_(open(LockPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
  if (fd_ < 0) {
    const int error = errno;
    FailOpen(folder, error == ENOENT || error == ENOTDIR, std::strerror(error));
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    FailBusy(folder);
  }
}

FolderLock::~FolderLock() { close(fd_); }
#endif

}  // namespace vormeta
