#include "path_safety.h"

#include <cstring>

#include "text_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>
#endif

namespace vormeta::path_safety {

#ifndef _WIN32
namespace {

bool Trusted(uid_t owner) { return owner == 0 || owner == geteuid(); }

// A user private group: named after the owner, its primary group, with no
// other member listed. Writable by that group is writable by the owner alone.
bool PrivateGroup(gid_t gid, uid_t owner) {
  std::vector<char> buffer(1 << 16);
  const std::size_t half = buffer.size() / 2;
  passwd user{};
  passwd* user_found = nullptr;
  group group_entry{};
  group* group_found = nullptr;
  if (getpwuid_r(owner, &user, buffer.data(), half, &user_found) != 0 || user_found == nullptr) return false;
  if (getgrgid_r(gid, &group_entry, buffer.data() + half, half, &group_found) != 0 || group_found == nullptr) {
    return false;
  }
  if (user.pw_gid != gid || std::strcmp(group_entry.gr_name, user.pw_name) != 0) return false;
  for (char** member = group_entry.gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, user.pw_name) != 0) return false;
  }
  return true;
}

bool OthersWrite(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !PrivateGroup(st.st_gid, st.st_uid);
}

// Whether someone untrusted can rename, remove or replace an entry owned by
// entry_owner in this folder. In a sticky folder only the entry's owner, the
// folder's owner and root can.
bool EntryReplaceable(const struct stat& folder, uid_t entry_owner) {
  if (!Trusted(folder.st_uid)) return true;
  if (!OthersWrite(folder)) return false;
  return !((folder.st_mode & S_ISVTX) && Trusted(entry_owner));
}

// The first folder, from the one that holds an entry up to the root, in which
// someone untrusted could replace what leads to that entry; empty when none.
std::string UnsafeFolderAbove(const std::string& folder, uid_t entry_owner) {
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return folder;
  std::string dir = resolved;
  uid_t child_owner = entry_owner;
  for (int depth = 0; depth < PATH_MAX / 2; ++depth) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || EntryReplaceable(st, child_owner)) return dir;
    if (dir == "/") return {};
    child_owner = st.st_uid;
    dir = text::FolderOf(dir);
  }
  return dir;
}

}  // namespace

bool LinkOthersCouldPlace(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return false;
  struct stat folder {};
  if (stat(text::FolderOf(path).c_str(), &folder) != 0) return true;
  return EntryReplaceable(folder, entry.st_uid);
}

int OpenWithoutLinks(const std::string& path, int flags, unsigned mode) {
  if (LinkOthersCouldPlace(text::FolderOf(path))) {
    errno = ELOOP;
    return -1;
  }
  // Not blocking, so that a FIFO in the file's place fails at once.
  const int fd = open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
    error = errno;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

std::string OpenFailureReason(const std::string& path, int error) {
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (error == ELOOP && exists && S_ISLNK(st.st_mode)) {
    return "é um link simbólico, e o Vormeta não grava através de links";
  }
  if (error == ELOOP && LinkOthersCouldPlace(text::FolderOf(path))) {
    return "a pasta " + text::FolderOf(path) + " é um link simbólico numa pasta que outros usuários podem alterar";
  }
  if ((error == EINVAL || error == ENXIO) && exists && !S_ISREG(st.st_mode)) return "não é um arquivo comum";
  return std::strerror(error);
}

std::string ChangeableByOthers(const std::string& path) {
  std::string current = path;
  // As many links as the system itself follows in one path.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat entry {};
    if (lstat(current.c_str(), &entry) != 0) return current;
    const std::string folder = UnsafeFolderAbove(text::FolderOf(current), entry.st_uid);
    if (!folder.empty()) return folder;
    if (!S_ISLNK(entry.st_mode)) return !Trusted(entry.st_uid) || OthersWrite(entry) ? current : std::string();
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
    if (length < 0) return current;
    const std::string next(target, static_cast<std::size_t>(length));
    current = next.starts_with('/') ? next : text::FolderOf(current) + "/" + next;
  }
  return current;
}
#else
bool LinkOthersCouldPlace(const std::string&) { return false; }

std::string OpenFailureReason(const std::string&, int error) { return std::strerror(error); }

std::string ChangeableByOthers(const std::string&) { return {}; }
#endif

}  // namespace vormeta::path_safety
