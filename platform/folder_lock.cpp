#include "folder_lock.h"

#ifdef _WIN32
#include "windows_api.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "failure.h"
#include "path_safety.h"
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
FolderLock::FolderLock(const std::string& folder) {
  const std::string path = LockPath(folder);
  // Anyone who can open the file can hold the lock, so it is made for its
  // owner and group only: those who run comparisons in a shared folder.
  fd_ = path_safety::OpenWithoutLinks(path, O_RDWR | O_CREAT, 0660);
  // A group member may only read a lock file another member made; a lock
  // needs no more.
  if (fd_ < 0 && errno == EACCES) fd_ = path_safety::OpenWithoutLinks(path, O_RDONLY, 0);
  if (fd_ < 0) {
    const int error = errno;
    FailOpen(folder, error == ENOENT || error == ENOTDIR, path_safety::OpenFailureReason(path, error));
  }
  struct stat st {};
  if (fstat(fd_, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & S_IRWXO) != 0) {
    // Left readable by everyone by an earlier version.
    fchmod(fd_, st.st_mode & 0770);
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    FailBusy(folder);
  }
}

FolderLock::~FolderLock() { close(fd_); }
#endif

}  // namespace vormeta
