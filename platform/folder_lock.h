#pragma once

#include <string>

namespace vormeta {

// An exclusive lock on a folder, held through a lock file in it
// ("vormeta.lock", left in place; on POSIX systems made readable by its
// owner and group only, and never opened through a link). The operating
// system releases it when its holder ends, however it ends.
class FolderLock {
 public:
  // Fails at once, with failure_number::kRunInProgress, while another holder
  // (in this process or another) has the folder; with kPathNotFound when the
  // folder does not exist; with kFileAccess, naming the lock file, when it
  // cannot be opened (a link in its place, say).
  explicit FolderLock(const std::string& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

}  // namespace vormeta
