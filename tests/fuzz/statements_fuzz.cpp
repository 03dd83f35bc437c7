// Any bytes as a dictionary, compared with a catalog made from the same
// rows with the input's own bytes choosing what differs: the run either
// completes or fails naming a dictionary line, and every script line it
// writes is a statement or GO.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "comparison_run.h"
#include "dictionary.h"
#include "failure.h"
#include "fuzz_file.h"

namespace {

// Reports each table with the dictionary's own columns, altered by a
// selector byte: types, sizes and nullability swapped, NULLs, defaults.
class MirrorCatalog : public vormeta::Catalog {
 public:
  MirrorCatalog(std::string path, std::uint8_t selector) : path_(std::move(path)), selector_(selector) {}

  std::vector<vormeta::CatalogTable> Columns(const std::vector<vormeta::TableName>& tables) override {
    std::vector<vormeta::CatalogTable> found;
    for (const auto& table : tables) found.push_back({ColumnsOf(table.Display()), true});
    return found;
  }
  std::vector<vormeta::TableName> UserTables() override { return {}; }
  void Close() override {}

 private:
  vormeta::CatalogColumns ColumnsOf(const std::string& table) const {
    vormeta::CatalogColumns columns;
    if ((selector_ & 1) != 0) return columns;
    try {
      vormeta::DictionaryReader reader(path_);
      while (const auto group = reader.NextGroup()) {
        if (group->table_name.Display() != table) continue;
        for (const auto& row : group->rows) columns.push_back(Mirror(row));
      }
    } catch (const vormeta::Failure&) {
    }
    return columns;
  }
  // A default constraint, or a bound default object, as the selector says.
  std::optional<vormeta::ColumnDefault> DefaultOf(const std::string& table) const {
    if ((selector_ & 16) != 0) {
      return vormeta::ColumnDefault{"DF__" + table, true, (selector_ & 32) != 0 ? vormeta::Field() : "(0)"};
    }
    if ((selector_ & 64) == 0) return std::nullopt;
    return vormeta::ColumnDefault{(selector_ & 128) != 0 ? "DF__" + table : table, false, std::nullopt};
  }
  vormeta::CatalogColumn Mirror(const vormeta::DictionaryColumn& row) const {
    const auto maybe_null = [&](int bit, const std::string& value) {
      return (selector_ & bit) != 0 ? vormeta::Field() : vormeta::Field(value);
    };
    return {row.Table,
            row.Column,
            maybe_null(2, row.Type == "INT" ? "BIGINT" : row.Type),
            maybe_null(4, row.Scale),
            maybe_null(8, row.Precision),
            row.Nullability == "NULL" ? "NOT NULL" : "NULL",
            DefaultOf(row.Table),
            0};
  }

  std::string path_;
  std::uint8_t selector_;
};

void CheckScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool expect_go = false;
  while (std::getline(in, line)) {
    if (line.empty() || line.back() != '\r') std::abort();
    if (expect_go && line != "GO\r") std::abort();
    expect_go = !expect_go;
  }
  if (expect_go) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const vormeta::fuzz::ScratchDir dir(data + 1, size - 1);
  const vormeta::RunFiles files = vormeta::InstallFiles(dir.Path());
  try {
    vormeta::ComparisonRun(files, "SRV", "DB",
                           [&] { return std::make_unique<MirrorCatalog>(files.dictionary, data[0]); });
  } catch (const vormeta::Failure& f) {
    if (f.Description().rfind("Dicionário de dados, linha ", 0) != 0) std::abort();
  }
  CheckScript(files.script);
  return 0;
}
