#pragma once

#include <optional>
#include <string>

// A folder of the user's own, where the programs keep what a run writes when
// no folder is named (POSIX systems; the XDG base directory rules).
namespace vormeta::user_folder {

#ifndef _WIN32
// $XDG_DATA_HOME/name when that is an absolute path, else
// <home>/.local/share/name, the home from $HOME, else from the password
// database. Nothing when there is no home.
std::optional<std::string> DataFolder(const std::string& name);

// Makes folder, and each missing folder above it, for its owner alone (0700).
// Fails, naming it, when it cannot be made, or when someone other than this
// user and root can change it or a folder on the way to it.
void MakePrivateFolder(const std::string& folder);

// Makes link, pointing at target, when target exists and nothing has the
// link's name yet.
void LinkWhenMissing(const std::string& link, const std::string& target);
#endif

}  // namespace vormeta::user_folder
