// The files the programs write, the lock and the dictionary in folders other
// users may share: no output or lock reached through a link, no link read
// where someone else could have put it, and what others can change named.
#include "path_safety.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "failure.h"
#include "failure_of.h"
#include "folder_lock.h"
#include "test_system.h"
#include "text_file.h"

namespace vormeta {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary so the compared text keeps its CR LF bytes.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the text in binary, replacing any earlier content.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// lstat reports a link's own mode rather than its target's; 0 is returned for a missing path, and
// the mask keeps the permission, setuid, setgid and sticky bits.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

using testing::FailureOf;

class PathSafety : public ::testing::Test {
 protected:
  // The root is made owner-only, so only the folders that Folder gives a mode can be shared.
  PathSafety() { fs::permissions(root_.Path(), fs::perms::owner_all, fs::perm_options::replace); }

  // A folder under the test's own, with these mode bits.
  fs::path Folder(const std::string& name, unsigned mode) const {
    const fs::path folder = root_.Path() / name;
    fs::create_directories(folder);
    // chmod after creation sets the exact bits, which create_directories would cut by the umask.
    chmod(folder.c_str(), mode);
    return folder;
  }

  fs::path Root() const { return root_.Path(); }

 private:
  testing::TemporaryFolder root_{"vormeta-safety"};
};

// Suffix that follows the path in the refusal text.
constexpr char kLinkRefused[] = ": é um link simbólico, e o Vormeta não grava através de links";

TEST_F(PathSafety, OutputsAreNeitherWrittenThroughALinkNorIntoAnOddFile) {
  const fs::path folder = Folder("pasta", 0700);
  const fs::path other = Root() / "alheio.txt";
  WriteFile(other, "de outro\n");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;
    std::string reason;  // empty: the file is written
  } cases[] = {
      {"a link to another's file", [&](const fs::path& p) { fs::create_symlink(other, p); }, kLinkRefused},
      {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(Root() / "criado.txt", p); }, kLinkRefused},
      {"a FIFO", [](const fs::path& p) { mkfifo(p.c_str(), 0600); }, ": não é um arquivo comum"},
      {"an earlier file", [](const fs::path& p) { WriteFile(p, "anterior, mais longo\n"); }, ""},
  };
  // Each case removes the path first, so what it places is the only thing there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / "log_dicionario.txt";
    fs::remove(path);
    c.place(path);
    if (c.reason.empty()) {
      text::LineWriter writer(path.string());
      writer.WriteRecord({"novo"});
      writer.Close();
      EXPECT_EQ(ReadFile(path), "novo\r\n");
      continue;
    }
    // The constructor itself refuses; the checks below show the link's target unchanged and a
    // dangling link's target never made.
    const Failure f = FailureOf([&] { text::LineWriter writer(path.string()); });
    EXPECT_EQ(f.Number(), failure_number::kFileAccess);
    EXPECT_EQ(f.Description(), "Não foi possível criar o arquivo " + path.string() + c.reason);
    EXPECT_EQ(ReadFile(other), "de outro\n");
    EXPECT_FALSE(fs::exists(Root() / "criado.txt"));
  }
  // Files opened with OpenFile to be written, the JSON report's, alike.
  fs::remove(folder / "relatorio.json");
  fs::create_symlink(other, folder / "relatorio.json");
  // OpenFile refuses by returning nullptr rather than throwing.
  EXPECT_EQ(text::OpenFile((folder / "relatorio.json").string(), "wb"), nullptr);
  EXPECT_EQ(ReadFile(other), "de outro\n");
}

// The scripts folder as a link: refused where others could have made it.
TEST_F(PathSafety, AFolderLinkIsFollowedOnlyWhereOnlyTheUserCouldHaveMadeIt) {
  const fs::path target = Folder("alvo", 0700);
  struct Case {
    const char* name;
    unsigned mode;
    bool refused;
  } cases[] = {
      {"shared folder", 0777, true},
      {"the user's own folder", 0700, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder name carries the mode in decimal, so 0777 gives casa-511 and 0700 gives casa-448,
    // one folder per case.
    const fs::path home = Folder(std::string("casa-") + std::to_string(c.mode), c.mode);
    fs::create_symlink(target, home / "scripts");
    const std::string script = (home / "scripts" / "script_atualiza.sql").string();
    // Removed so the check after reflects only this case's write.
    fs::remove(target / "script_atualiza.sql");
    if (!c.refused) {
      // A temporary writer closed at once is enough to create an empty file through the link.
      text::LineWriter(script).Close();
      EXPECT_TRUE(fs::exists(target / "script_atualiza.sql"));
      continue;
    }
    const Failure f = FailureOf([&] { text::LineWriter writer(script); });
    EXPECT_EQ(f.Description(), "Não foi possível criar o arquivo " + script + ": a pasta " + (home / "scripts").string() +
                                   " é um link simbólico numa pasta que outros usuários podem alterar");
    EXPECT_FALSE(fs::exists(target / "script_atualiza.sql"));
  }
}

TEST_F(PathSafety, TheLockIsNeverALinkAndNoOneButOwnerAndGroupCanOpenIt) {
  const fs::path folder = Folder("pasta", 0700);
  const fs::path lock = folder / "vormeta.lock";

  // A dangling link, so a writer that followed it would create nologin.
  fs::create_symlink(Root() / "nologin", lock);
  const Failure f = FailureOf([&] { FolderLock held(folder.string()); });
  EXPECT_EQ(f.Number(), failure_number::kFileAccess);
  EXPECT_EQ(f.Description(), "Não foi possível criar o arquivo de bloqueio " + lock.string() + kLinkRefused);
  EXPECT_FALSE(fs::exists(Root() / "nologin"));

  // Made anew, and one an earlier version left readable by everyone.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier file" : "new file");
    fs::remove(lock);
    if (earlier) {
      WriteFile(lock, "");
      // 0666 lets others read and write; the check below requires that taking the lock clear those
      // bits.
      chmod(lock.c_str(), 0666);
    }
    { FolderLock held(folder.string()); }
    // The low three bits are the others' permissions, and the full mode prints in octal on
    // failure.
    EXPECT_EQ(ModeOf(lock) & 07, 0u) << std::oct << ModeOf(lock);
  }
}

TEST_F(PathSafety, ADictionaryLinkIsReadOnlyWhereOthersCannotReplaceIt) {
  const fs::path dictionary = Root() / "dicionario.txt";
  WriteFile(dictionary, "linha\r\n");
  struct Case {
    const char* name;
    unsigned mode;
    bool refused;
  } cases[] = {
      {"the user's own folder", 0700, false},
      {"a shared folder", 0777, true},
      {"a sticky shared folder, the link the user's", 01777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 01777 gives casa-1023: that sticky folder is still shared, but others cannot remove or
    // replace the user's link in it, and that link is read.
    const fs::path link = Folder("casa-" + std::to_string(c.mode), c.mode) / "dicionario.txt";
    fs::create_symlink(dictionary, link);
    if (!c.refused) {
      std::string line;
      text::LineReader reader(link.string());
      // NextLine yields "linha" from "linha\r\n", so the line end is dropped.
      EXPECT_TRUE(reader.NextLine(line));
      EXPECT_EQ(line, "linha");
      continue;
    }
    // Refused when the reader is made, before any line is read.
    const Failure f = FailureOf([&] { text::LineReader reader(link.string()); });
    EXPECT_EQ(f.Description(), "Não foi possível abrir o arquivo " + link.string() +
                                   ": é um link simbólico numa pasta que outros usuários podem alterar.");
  }
}

TEST_F(PathSafety, ChangeableByOthersNamesTheFileFolderOrLinkOthersCanChange) {
  const fs::path own = Folder("propria", 0700);
  const fs::path shared = Folder("compartilhada", 0777);
  const fs::path sticky = Folder("tmp", 01777);
  WriteFile(own / "lote.bat", "");
  chmod((own / "lote.bat").c_str(), 0755);
  WriteFile(own / "gravavel.bat", "");
  chmod((own / "gravavel.bat").c_str(), 0666);
  WriteFile(shared / "lote.bat", "");
  WriteFile(sticky / "lote.bat", "");
  // Links in both directions: from the own folder into the shared one, and from the shared one
  // back.
  fs::create_symlink(shared / "lote.bat", own / "para-compartilhada.bat");
  fs::create_symlink(own / "lote.bat", shared / "para-propria.bat");
  // The relative target resolves inside own, so this reaches shared through two links.
  fs::create_symlink("para-compartilhada.bat", own / "dois-saltos.bat");
  // Expected result: empty when no one else can change the file, otherwise what they can change.
  // That is the file itself when its mode is 0666, and the canonical shared folder when the file
  // or any link on the way sits there; the sticky folder is not named.
  const std::pair<fs::path, std::string> cases[] = {
      {own / "lote.bat", ""},
      {sticky / "lote.bat", ""},
      {own / "gravavel.bat", (own / "gravavel.bat").string()},
      {shared / "lote.bat", fs::canonical(shared).string()},
      {own / "para-compartilhada.bat", fs::canonical(shared).string()},
      {shared / "para-propria.bat", fs::canonical(shared).string()},
      {own / "dois-saltos.bat", fs::canonical(shared).string()},
  };
  for (const auto& [path, changeable] : cases) {
    EXPECT_EQ(path_safety::ChangeableByOthers(path.string()), changeable) << path;
  }
}

// Writable by a group is writable by others unless the group is the owner's
// private one (named after the owner, no one else in it). Giving a file to
// another group takes root.
TEST_F(PathSafety, AGroupOthersBelongToCanChangeWhatItMayWrite) {
  // Skipped without an effective user id of 0.
  if (geteuid() != 0) GTEST_SKIP() << "chown to another group takes root";
  const fs::path own = Folder("propria", 0700);
  // The bool tells whether others can change a 0775 file owned by root in that group.
  const std::pair<gid_t, bool> cases[] = {{0, false}, {100, true}};  // root's own group; "users"
  for (const auto& [gid, changeable] : cases) {
    const fs::path file = own / ("lote-" + std::to_string(gid) + ".bat");
    WriteFile(file, "");
    // ASSERT stops the test if chown fails, since the mode check would then mean nothing.
    ASSERT_EQ(chown(file.c_str(), 0, gid), 0);
    chmod(file.c_str(), 0775);
    EXPECT_EQ(path_safety::ChangeableByOthers(file.string()), changeable ? file.string() : "") << gid;
  }
}

}  // namespace
}  // namespace vormeta
