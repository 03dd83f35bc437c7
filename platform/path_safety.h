#pragma once

#include <string>

// Who besides this user and root can change a file or a folder, asked before
// the programs write into a folder, follow a link, or hand the password to a
// batch. On Windows, where links take a privilege to make, nothing is refused.
namespace vormeta::path_safety {

#ifndef _WIN32
// Opens path (open's flags; with O_CREAT a missing file is made with mode
// less the umask) without following a link: a link as its last component
// fails with ELOOP, and so does a folder holding it that is a link others
// could have made (LinkOthersCouldPlace). Anything but a regular file fails
// with EINVAL before it is changed; emptied (O_TRUNC) only after these
// checks. Returns the descriptor, or -1 with errno set.
int OpenWithoutLinks(const std::string& path, int flags, unsigned mode);
#endif

// Why opening path failed with error, in words for the user: for ELOOP and
// EINVAL from OpenWithoutLinks, which link or what kind of file.
std::string OpenFailureReason(const std::string& path, int error);

// Whether path is a link that someone other than this user, root and the
// owner of its folder could have put there or could replace: its folder is
// writable by others (a sticky folder only when the link is not this user's
// or root's).
bool LinkOthersCouldPlace(const std::string& path);

// Empty when only this user and root can change the file at path: the file
// and every folder on the way to it, and every link followed there, through
// their owners and modes. Else the file, folder or link that someone else
// can change. A group that holds only its owner (a user private group) is
// not someone else. The file must exist.
std::string ChangeableByOthers(const std::string& path);

}  // namespace vormeta::path_safety
