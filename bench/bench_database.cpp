#include "bench_database.h"

#include <fstream>

namespace vormeta::bench {
namespace {

bool Narrowed(int t) { return t % 10 == 0; }

}  // namespace

std::string Table(int t) { return "TABELA_" + std::to_string(t); }
std::string Column(int c) { return "COLUNA_" + std::to_string(c); }

void WriteDatabaseList(const std::filesystem::path& fixtures, const std::vector<std::string>& databases) {
  std::ofstream master(fixtures / "master.sql");
  master << "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES ('master', 1, 0, 150)";
  for (std::size_t d = 0; d < databases.size(); ++d) master << ", ('" << databases[d] << "', " << 5 + d << ", 0, 150)";
  master << ";\n";
}

std::string DictionaryLine(int t, int c, int length, const std::string& default_text) {
  const std::string size = std::to_string(length);
  return '"' + Table(t) + "\"|\"" + Column(c) + "\"|167|\"VARCHAR\"|" + size + '|' + size + "||\"NOT NULL\"|" +
         default_text + "\r\n";
}

void WriteNarrowedDatabase(const std::filesystem::path& fixtures, int tables) {
  WriteDatabaseList(fixtures, {"Bench"});
  std::ofstream catalog(fixtures / "Bench.sql");
  for (int t = 0; t < tables; ++t) {
    const int id = 10 * t + 1000000;
    catalog << "INSERT INTO sysobjects (name, id, xtype) VALUES ('" << Table(t) << "', " << id << ", 'U ');\n";
    for (int c = 0; c < kNarrowedColumns; ++c) {
      const bool with_default = Narrowed(t) && c == kNarrowedColumns - 1;
      catalog << "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable, cdefault) VALUES ("
              << id << ", '" << Column(c) << "', " << c + 1 << ", 167, 40, 40, NULL, 0, "
              << (with_default ? id + 1 : 0) << ");\n";
    }
    if (!Narrowed(t)) continue;
    catalog << "INSERT INTO sysobjects (name, id, xtype, parent_obj) VALUES ('DF__" << Table(t) << "', " << id + 1
            << ", 'D ', " << id << ");\nINSERT INTO syscomments (id, text) VALUES (" << id + 1 << ", '(''A'')');\n";
    // The data that the analysis scans.
    catalog << "CREATE TABLE " << Table(t) << " (";
    for (int c = 0; c < kNarrowedColumns; ++c) catalog << (c ? ", " : "") << Column(c) << " VARCHAR(40) COLLATE CI_AS";
    catalog << ");\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO "
            << Table(t) << " SELECT";
    for (int c = 0; c < kNarrowedColumns; ++c) catalog << (c ? ", " : " ") << "'valor ' || i";
    catalog << " FROM n;\n";
  }
}

void WriteNarrowedDictionary(const std::filesystem::path& home, int tables) {
  std::ofstream out(home / "dicionario.txt", std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < kNarrowedColumns; ++c) out << DictionaryLine(t, c, Narrowed(t) && c == kNarrowedColumns - 1 ? 30 : 40);
  }
}

}  // namespace vormeta::bench
