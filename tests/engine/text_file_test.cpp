/*
 * Checks that LineWriter writes whole records, records built through StartRecord, EndLine and
 * EndRecord, and nothing of an abandoned record or an unclosed one, with every line closed by CR
 * LF.
 */
#include "text_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_system.h"

namespace vormeta::text {
namespace {

// Binary mode keeps the CR LF pairs exactly as written.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A record made in place reaches the file as WriteRecord's would; one whose
// making failed half way never does.
TEST(LineWriter, RecordsMadeInPlaceAreWholeOrAbsent) {
  const testing::TemporaryFolder folder;
  const auto path = folder.Path() / "out.txt";
  {
    LineWriter file(testing::Utf8Path(path));
    file.WriteRecord({"ação", "GO"});
    std::string& made = file.StartRecord();
    made += "Coluna ";
    made += "não";
    // EndLine hands back the next line's buffer, so the text appended here opens the record's
    // second line.
    file.EndLine() += "€";
    file.EndLine();
    file.EndRecord();
    try {
      file.StartRecord() += "half a statement";
      throw std::runtime_error("the statement could not be made");
    } catch (const std::runtime_error&) {
    }
    // StartRecord drops the text left by the throw above, as the expected bytes show.
    file.StartRecord() += "last";
    file.EndLine();
    file.EndRecord();
    file.StartRecord() += "never closed";
    file.Close();
  }
  EXPECT_EQ(FileBytes(path), "a\xE7\xE3o\r\nGO\r\nColuna n\xE3o\r\n\x80\r\nlast\r\n");
}

}  // namespace
}  // namespace vormeta::text
