#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The made-up databases the benchmarks run against, as the stand-in's
// fixtures and as dictionaries: tables TABELA_<n> of columns COLUNA_<n>.
namespace vormeta::bench {

std::string Table(int t);
std::string Column(int c);

// master.sql of a stand-in that has these databases (at level 150) besides master.
void WriteDatabaseList(const std::filesystem::path& fixtures, const std::vector<std::string>& databases);

// A dictionary line of column c of table t: VARCHAR of the length, NOT NULL,
// with the default given (the dictionary's text, quotes included).
std::string DictionaryLine(int t, int c, int length, const std::string& default_text = "\"\"");

// The database Bench of the latency and replay benches: kNarrowedColumns
// varchar(40) NOT NULL columns a table; in one table in ten the last column
// has a default constraint and the table 100 rows. Its dictionary wants that
// column 30 long, so the run alters it around its default and the analysis,
// when it reads the data, scans the table.
inline constexpr int kNarrowedColumns = 20;
void WriteNarrowedDatabase(const std::filesystem::path& fixtures, int tables);
void WriteNarrowedDictionary(const std::filesystem::path& home, int tables);

}  // namespace vormeta::bench
