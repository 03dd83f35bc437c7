// The user's own folder (where runs write when VORMETA_HOME is not set) and a
// secret taken out of the environment.
#include "user_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "failure.h"
#include "process_environment.h"
#include "test_system.h"

namespace vormeta {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// The link's own mode bits via lstat, or 0 when the path is missing.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// An absolute XDG_DATA_HOME is used; unset, empty or relative values fall back to
// HOME/.local/share, and a trailing slash in HOME gives no doubled separator.
TEST(UserFolder, FollowsTheXdgDataDirectory) {
  struct Case {
    std::optional<std::string> data_home;
    std::string home;
    std::string folder;
  } cases[] = {
      {"/dados", "/casa/ana", "/dados/vormeta"},
      {std::nullopt, "/casa/ana", "/casa/ana/.local/share/vormeta"},
      {"", "/casa/ana/", "/casa/ana/.local/share/vormeta"},
      {"relativa/dados", "/casa/ana", "/casa/ana/.local/share/vormeta"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(user_folder::DataFolder("vormeta"), c.folder) << c.data_home.value_or("(unset)");
  }
}

TEST(UserFolder, IsMadeForTheUserAloneAndRefusedWhenOthersCanChangeIt) {
  testing::TemporaryFolder root("vormeta-own");
  // The root is made owner-only, so the folders checked below are the only ones whose mode
  // matters.
  fs::permissions(root.Path(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path folder = root.Path() / ".local" / "share" / "vormeta";
  user_folder::MakePrivateFolder(folder.string());
  // Each missing level, not just the last, is made with mode 0700.
  for (const fs::path& made : {root.Path() / ".local", root.Path() / ".local" / "share", folder}) {
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  }
  user_folder::MakePrivateFolder(folder.string());  // again: as it is

  // Opening the folder to everyone turns the next call into a file-access failure that names it.
  chmod(folder.c_str(), 0777);
  try {
    user_folder::MakePrivateFolder(folder.string());
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kFileAccess);
    EXPECT_EQ(failure.Description(), "Outros usuários podem alterar " + folder.string() +
                                         ": o Vormeta não grava na pasta " + folder.string() + ".");
  }
}

// LinkWhenMissing links only when the link path is free and the target exists, so no dangling link
// is left for an uninstalled target.
TEST(UserFolder, LinksTheSharedFilesOnlyWhereItHasNoneOfItsOwn) {
  testing::TemporaryFolder root("vormeta-own");
  const fs::path shared = root.Path() / "dicionario-compartilhado.txt";
  std::ofstream(shared) << "x";
  // An existing file of the user's own, which the second case must leave as it is.
  std::ofstream(root.Path() / "proprio.txt") << "meu";
  struct Case {
    const char* link;
    const char* target;
    bool linked;
  } cases[] = {
      {"dicionario.txt", "dicionario-compartilhado.txt", true},
      {"proprio.txt", "dicionario-compartilhado.txt", false},
      {"lote.bat", "nao-instalado.bat", false},
  };
  for (const auto& c : cases) {
    const fs::path link = root.Path() / c.link;
    user_folder::LinkWhenMissing(link.string(), (root.Path() / c.target).string());
    EXPECT_EQ(fs::is_symlink(link), c.linked) << c.link;
    if (c.linked) {
      // read_symlink shows the link holds the absolute target path it was given.
      EXPECT_EQ(fs::read_symlink(link), root.Path() / c.target);
    }
  }
  EXPECT_FALSE(fs::exists(root.Path() / "lote.bat"));
}

// The environment the program started with keeps a value in memory (and in
// /proc/PID/environ) after unsetenv: taking it overwrites it there.
TEST(TakeEnvironmentVariable, ReturnsTheValueAndLeavesNoCopyInTheEnvironment) {
  // Static because putenv places this very array in the environment, and the test then inspects
  // its bytes.
  static char entry[] = "VORMETA_TEST_SECRET=segredo";
  ASSERT_EQ(putenv(entry), 0);
  EXPECT_EQ(process::TakeEnvironmentVariable("VORMETA_TEST_SECRET"), "segredo");
  EXPECT_EQ(std::getenv("VORMETA_TEST_SECRET"), nullptr);
  // The name and the '=' stay in place.
  EXPECT_EQ(std::string(entry, std::strlen("VORMETA_TEST_SECRET=")), "VORMETA_TEST_SECRET=");
  const char* value = entry + std::strlen("VORMETA_TEST_SECRET=");
  // Each byte of the value is overwritten with zero.
  for (std::size_t i = 0; i < std::strlen("segredo"); ++i) EXPECT_EQ(value[i], '\0') << i;
  // A second take finds nothing, since the variable is gone.
  EXPECT_EQ(process::TakeEnvironmentVariable("VORMETA_TEST_SECRET"), std::nullopt);
}

}  // namespace
}  // namespace vormeta
