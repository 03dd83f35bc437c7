#include "comparison_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "failure.h"
#include "folder_lock.h"
#include "install_dir.h"
#include "memory_catalog.h"
#include "odbc_catalog.h"
#include "sql_server_connection.h"
#include "table_plan.h"

namespace vormeta {
namespace {

using testing::BoundDefault;
using testing::Col;
using testing::Constraint;
using testing::FailureOf;
using testing::DictLine;
using testing::InstallDirFixture;
using testing::Quoted;
using testing::WithGo;
using testing::MemoryCatalog;

// The log of a run on server SRV, database DB: its header, then the messages.
std::string LogOf(std::vector<std::string> messages) {
  messages.insert(messages.begin(), "Comparando banco de dados DB no servidor SRV com Dicionário de dados Padrão");
  return Quoted(messages);
}

RunSummary RunOver(const InstallDirFixture& dir, const MemoryCatalog& catalog) {
  return ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&] { return std::make_unique<MemoryCatalog>(catalog); });
}

// Table CLIENTES with those of its columns that a case names.
MemoryCatalog ClientesCatalog(const std::vector<std::string>& names) {
  const CatalogColumns all = {Col("CLIENTES", "ATIVO", "INT", "10", "0", "NULL"),
                              Col("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL"),
                              Col("CLIENTES", "NOME", "VARCHAR", "40", std::nullopt, "NULL")};
  MemoryCatalog catalog;
  auto& columns = catalog.tables["CLIENTES"];
  for (const auto& c : all) {
    if (std::find(names.begin(), names.end(), *c.Coluna) != names.end()) columns.push_back(c);
  }
  catalog.defaults[{"CLIENTES", "ATIVO"}] = Constraint("DF__CLIENTES__ATIVO__1A2B3C4D", "(0)");
  return catalog;
}

TEST(ComparisonRun, WritesTheDocumentedExamplesToTheLetter) {
  struct Case {
    const char* name;
    std::vector<std::string> catalog_columns;
    std::string dictionary;
    std::vector<std::string> messages;
    std::vector<std::string> statements;
  } cases[] = {
      {"missing table", {"CODIGO"},
       DictLine("Cliente", "codigo", "int", "10", "0", "not null", "(0)") +
           DictLine("cliente", "nome", "varchar", "40", "0", "null", ""),
       {"Tabela CLIENTE não encontrada no banco de dados.", "Criando tabela CLIENTE"},
       {"Create table CLIENTE(CODIGO INT NOT NULL Default 0, NOME VARCHAR(40) NULL)"}},
      {"missing column", {"CODIGO"},
       DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", "") +
           DictLine("CLIENTES", "SALDO", "DECIMAL", "15", "2", "NULL", "(0)"),
       {"Processando tabela CLIENTES", "Coluna SALDO não existe no banco."},
       {"Alter table CLIENTES add SALDO DECIMAL(15,2) NULL Default 0"}},
      {"column to become NOT NULL with a default constraint", {"ATIVO"},
       DictLine("CLIENTES", "ATIVO", "INT", "10", "0", "NOT NULL", "(0)"),
       {"Processando tabela CLIENTES", "Coluna ATIVO com tratamento de nulos diferentes.",
        "Coluna ATIVO NOT NULL no dicionario de dados e NULL no banco de dados."},
       {"Update CLIENTES set ATIVO=(0) where ATIVO is null", "exec sp_bindefault 'QM_ZeroDefault','CLIENTES.ATIVO'",
        "ALTER TABLE CLIENTES DROP CONSTRAINT DF__CLIENTES__ATIVO__1A2B3C4D",
        "Alter table CLIENTES alter column ATIVO INT NOT NULL",
        "exec sp_bindefault 'QM_ZeroDefault','CLIENTES.ATIVO'"}},
      {"wider column", {"NOME"}, DictLine("CLIENTES", "NOME", "VARCHAR", "60", "0", "NULL", ""),
       {"Processando tabela CLIENTES",
        "Coluna NOME com precisão 60 no dicionário de dados e com precisão 40  no banco de dados."},
       {"Alter table CLIENTES alter column NOME VARCHAR(60)"}},
      {"identity created and added", {"CODIGO"},
       DictLine("NOVA", "ID", "INT IDENTITY", "10", "0", "NOT NULL", "") +
           DictLine("CLIENTES", "ID", "INT IDENTITY", "10", "0", "NOT NULL", ""),
       {"Tabela NOVA não encontrada no banco de dados.", "Criando tabela NOVA", "Processando tabela CLIENTES",
        "Coluna ID não existe no banco."},
       {"Create table NOVA(ID INT IDENTITY NOT NULL)", "Alter table CLIENTES add ID INT IDENTITY NOT NULL"}},
      {"empty dictionary", {"CODIGO"}, "", {}, {}},
      {"more columns in the database than in the dictionary", {"ATIVO", "CODIGO", "NOME"},
       DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", ""),
       {"Processando tabela CLIENTES", "Tabela CLIENTES tem mais colunas do que existe no Dicionario."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    dir.WriteDictionary(c.dictionary);
    const RunSummary summary = RunOver(dir, ClientesCatalog(c.catalog_columns));
    EXPECT_EQ(dir.Log(), LogOf(c.messages));
    EXPECT_EQ(dir.Script(), WithGo(c.statements));
    EXPECT_EQ(summary.statements_written, static_cast<int>(c.statements.size()));
  }
}

// A type the size rule does not know is written in the dictionary's form, and
// the log says so once however many statements write it.
TEST(ComparisonRun, UnknownTypesAreNamedOnceInTheLog) {
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("NOVA", "A", "TELEFONE", "15", "0", "NULL", "") +
                      DictLine("NOVA", "B", "TELEFONE", "15", "0", "NULL", "") +
                      DictLine("CLIENTES", "FONE", "TELEFONE", "15", "0", "NULL", ""));
  RunOver(dir, ClientesCatalog({"CODIGO"}));
  EXPECT_EQ(dir.Log(), LogOf({"Tabela NOVA não encontrada no banco de dados.", "Criando tabela NOVA",
                              "Tipo TELEFONE não reconhecido: o script o escreve com o tamanho na forma do dicionário "
                              "de dados.",
                              "Processando tabela CLIENTES", "Coluna FONE não existe no banco."}));
  EXPECT_EQ(dir.Script(), WithGo({"Create table NOVA(A TELEFONE(15,0) NULL, B TELEFONE(15,0) NULL)",
                                  "Alter table CLIENTES add FONE TELEFONE(15,0) NULL"}));
}

// However many tables, a run asks the catalog a handful of times: one lookup
// of the columns and their defaults for each batch of up to 1,000 tables; and
// the statements come out in the dictionary's order. A catalog that takes
// lookups ahead is sent the next batch's before the current one is written.
TEST(ComparisonRun, AsksTheCatalogInBatchesOfAThousand) {
  constexpr int kTables = 2500;
  MemoryCatalog catalog;
  std::string dictionary;
  std::vector<std::string> statements;
  for (int t = 0; t < kTables; ++t) {
    const std::string table = "T" + std::to_string(t);
    dictionary += DictLine(table, "C", "VARCHAR", "60", "0", "NULL", "");
    if (t % 2 == 0) {
      catalog.tables[table] = {Col(table, "C", "VARCHAR", "40", std::nullopt, "NULL")};
      statements.push_back("Alter table " + table + " alter column C VARCHAR(60)");
    } else {
      statements.push_back("Create table " + table + "(C VARCHAR(60) NULL)");
    }
  }
  const struct {
    bool asks_ahead;
    std::vector<std::string> asked;  // three batches: 1,000, 1,000 and 500 tables
  } cases[] = {
      {false, {"columns T0", "columns T1000", "columns T2000"}},
      {true, {"columns T0", "ahead T1000", "columns T1000", "ahead T2000", "columns T2000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asks_ahead ? "asks ahead" : "asks as it goes");
    InstallDirFixture dir;
    dir.WriteDictionary(dictionary);
    std::vector<std::string> asked;
    int lookups = 0;
    const RunSummary summary = ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&] {
      struct Recording : MemoryCatalog {
        std::vector<std::string>* asked_out;
        int* lookups_out;
        ~Recording() override {
          *asked_out = asked;
          *lookups_out = lookups;
        }
      };
      auto recording = std::make_unique<Recording>();
      static_cast<MemoryCatalog&>(*recording) = catalog;
      recording->asks_ahead = c.asks_ahead;
      recording->asked_out = &asked;
      recording->lookups_out = &lookups;
      return recording;
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(lookups, 3);
    EXPECT_EQ(summary.tables_compared, kTables);
    EXPECT_EQ(dir.Script(), WithGo(statements));
  }
}

// Wide tables make shorter batches: one ends once it holds 30,000 lines.
TEST(ComparisonRun, EndsABatchAtThirtyThousandLines) {
  std::string dictionary;
  for (int t = 0; t < 4; ++t) {
    for (int c = 0; c < 10000; ++c) {
      dictionary += DictLine("T" + std::to_string(t), "C" + std::to_string(c), "INT", "10", "0", "NULL", "");
    }
  }
  InstallDirFixture dir;
  dir.WriteDictionary(dictionary);
  int lookups = 0;
  ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&] {
    struct Counting : MemoryCatalog {
      int* count;
      ~Counting() override { *count = lookups; }
    };
    auto counting = std::make_unique<Counting>();
    counting->count = &lookups;
    return counting;
  });
  EXPECT_EQ(lookups, 2);  // three tables, then the fourth
}

TEST(ComparisonRun, StoresWindows1252WithCrLf) {
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("AÇÃO", "X", "INT", "10", "0", "NULL", ""));
  RunOver(dir, MemoryCatalog{});
  const std::string log = dir.ReadBytes("log_dicionario.txt");
  EXPECT_NE(log.find("\"Tabela A\xC7\xC3O n\xE3o encontrada no banco de dados.\"\r\n"), std::string::npos);
  EXPECT_EQ(dir.ReadBytes("scripts/script_atualiza.sql"), "Create table A\xC7\xC3O(X INT NULL)\r\nGO\r\n");
}

TEST(ComparisonRun, SecondRunRecreatesBothFiles) {
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("A", "X", "INT", "10", "0", "NULL", "") + DictLine("B", "Y", "INT", "10", "0", "NULL", ""));
  RunOver(dir, MemoryCatalog{});
  dir.WriteDictionary(DictLine("C", "Z", "INT", "10", "0", "NULL", ""));
  const RunSummary summary = RunOver(dir, MemoryCatalog{});
  EXPECT_EQ(dir.Log(), LogOf({"Tabela C não encontrada no banco de dados.", "Criando tabela C"}));
  EXPECT_EQ(dir.Script(), WithGo({"Create table C(Z INT NULL)"}));
  EXPECT_EQ(summary.tables_compared, 1);
  EXPECT_EQ(summary.tables_missing, 1);
}

// The catalog fails when asked about the named table.
class FailingCatalog : public MemoryCatalog {
 public:
  explicit FailingCatalog(std::string failing_table) : failing_table_(std::move(failing_table)) {}
  std::vector<CatalogTable> Columns(const std::vector<TableName>& names) override {
    for (const auto& table : names) {
      if (table.table == failing_table_) throw Failure(10054, "Conexão perdida");
    }
    return MemoryCatalog::Columns(names);
  }

 private:
  std::string failing_table_;
};

// A user who cancels when the run comes to the named table.
class CancelAt : public RunProgress {
 public:
  CancelAt(std::string table, Cancellation& cancellation) : table_(std::move(table)), cancellation_(cancellation) {}
  void TableStarted(std::int64_t, std::int64_t, const std::string& table) override {
    if (table == table_) cancellation_.Request("Comparação cancelada pelo usuário.");
  }
  void FilesWritten() override { ++files_written; }
  int files_written = 0;

 private:
  std::string table_;
  Cancellation& cancellation_;
};

// A failure after the files were recreated: they keep what was written, the
// log ends saying why the run stopped, and the failure is passed on.
TEST(ComparisonRun, FailuresAfterTheStartEndTheLogSayingWhy) {
  const std::string three_tables = DictLine("A", "X", "INT", "10", "0", "NULL", "") +
                                   DictLine("B", "Y", "INT", "10", "0", "NULL", "") +
                                   DictLine("C", "Z", "INT", "10", "0", "NULL", "");
  const std::vector<std::string> a_messages = {"Tabela A não encontrada no banco de dados.", "Criando tabela A"};
  // A whole batch of missing tables, then a malformed line: the batch is written before the run stops.
  std::string full_batch;
  std::vector<std::string> batch_messages, batch_statements;
  for (int t = 0; t < 1000; ++t) {
    const std::string table = "T" + std::to_string(t);
    full_batch += DictLine(table, "X", "INT", "10", "0", "NULL", "");
    batch_messages.insert(batch_messages.end(),
                          {"Tabela " + table + " não encontrada no banco de dados.", "Criando tabela " + table});
    batch_statements.push_back("Create table " + table + "(X INT NULL)");
  }
  struct Case {
    const char* name;
    std::string dictionary;
    std::string failing_table;  // the catalog fails when asked about it
    std::string cancelled_at;   // the user cancels when the run comes to it
    long number;
    std::string description;
    std::vector<std::string> messages;
    std::vector<std::string> statements;
  } cases[] = {
      // The three tables are asked about at once: none is written.
      {"catalog lost", three_tables, "B", "", 10054, "Conexão perdida", {}, {}},
      {"malformed line after a table", DictLine("A", "X", "INT", "10", "0", "NULL", "") + "\"B\"|\"Y\"\r\n", "",
       "", failure_number::kOutOfRange,
       "Dicionário de dados, linha 2: a linha tem 2 campos separados por \"|\"; são necessários 9.", a_messages,
       {"Create table A(X INT NULL)"}},
      {"malformed line after a whole batch", full_batch + "\"B\"|\"Y\"\r\n", "", "", failure_number::kOutOfRange,
       "Dicionário de dados, linha 1001: a linha tem 2 campos separados por \"|\"; são necessários 9.",
       batch_messages, batch_statements},
      // Cancelled as the run comes to B: B is still written, C is not started.
      {"cancelled at the second table", three_tables, "", "B", failure_number::kCancelled,
       "Comparação cancelada pelo usuário.",
       {"Tabela A não encontrada no banco de dados.", "Criando tabela A", "Tabela B não encontrada no banco de dados.",
        "Criando tabela B"},
       {"Create table A(X INT NULL)", "Create table B(Y INT NULL)"}},
  };
  for (const auto& c : cases) {
    for (const bool asks_ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (asks_ahead ? ", catalog asked ahead" : ""));
      InstallDirFixture dir;
      dir.WriteDictionary(c.dictionary);
      Cancellation cancellation;
      CancelAt user(c.cancelled_at, cancellation);
      const Failure f = FailureOf([&] {
        ComparisonRun(
            InstallFiles(dir.Path()), "SRV", "DB",
            [&] {
              auto catalog = std::make_unique<FailingCatalog>(c.failing_table);
              catalog->asks_ahead = asks_ahead;
              return catalog;
            },
            RunControl{{}, &cancellation, &user});
      });
      EXPECT_EQ(f.Number(), c.number);
      EXPECT_EQ(f.Description(), c.description);
      std::vector<std::string> messages = c.messages;
      messages.push_back("Comparação interrompida. Erro " + std::to_string(c.number) + ": " + c.description);
      EXPECT_EQ(dir.Log(), LogOf(messages));
      EXPECT_EQ(dir.Script(), WithGo(c.statements));
      EXPECT_EQ(user.files_written, 0);
    }
  }
}

// The window says the analysis is under way once the script and the log are whole.
TEST(ComparisonRun, SaysOnceWhenTheScriptAndTheLogAreWhole) {
  struct Watch : RunProgress {
    explicit Watch(const InstallDirFixture& dir) : dir(dir) {}
    void TableStarted(std::int64_t, std::int64_t, const std::string&) override {}
    void FilesWritten() override {
      ++calls;
      script = dir.Script();
      log = dir.Log();
    }
    const InstallDirFixture& dir;
    int calls = 0;
    std::string script, log;
  };
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("A", "X", "INT", "10", "0", "NULL", ""));
  Watch watch(dir);
  ComparisonRun(
      InstallFiles(dir.Path()), "SRV", "DB", [] { return std::make_unique<MemoryCatalog>(); },
      RunControl{{}, nullptr, &watch});
  EXPECT_EQ(watch.calls, 1);
  EXPECT_EQ(watch.script, WithGo({"Create table A(X INT NULL)"}));
  EXPECT_EQ(watch.log, dir.Log());
}

// Up to the connection nothing is recreated: the files of the last run stay.
TEST(ComparisonRun, FailuresBeforeTheFirstTableLeaveThePreviousFiles) {
  struct Case {
    const char* name;
    std::string dictionary;
    bool folder_held;
    bool login_refused;
    long number;
  } cases[] = {
      {"connection refused", DictLine("A", "X", "INT", "10", "0", "NULL", ""), false, true,
       failure_number::kLoginFailed},
      {"dictionary in UTF-8", "\xEF\xBB\xBF" + DictLine("A", "X", "INT", "10", "0", "NULL", ""), false, false,
       failure_number::kInvalidArgument},
      {"another run holds the folder", "", true, false, failure_number::kRunInProgress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    dir.WriteBytes("dicionario.txt", c.dictionary);
    dir.WriteBytes("log_dicionario.txt", "previous log\r\n");
    dir.WriteBytes("scripts/script_atualiza.sql", "previous script\r\n");
    std::optional<FolderLock> other_run;
    if (c.folder_held) other_run.emplace(dir.Path());
    const Failure f = FailureOf([&] {
      ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&]() -> std::unique_ptr<Catalog> {
        if (c.login_refused) throw Failure(18456, "Login failed for user 'sa'.");
        return std::make_unique<MemoryCatalog>();
      });
    });
    EXPECT_EQ(f.Number(), c.number) << f.Description();
    EXPECT_EQ(dir.ReadBytes("log_dicionario.txt"), "previous log\r\n");
    EXPECT_EQ(dir.ReadBytes("scripts/script_atualiza.sql"), "previous script\r\n");
  }
}

TEST(ComparisonRun, MissingFilesFailNamingThem) {
  InstallDirFixture dir;
  const auto expect_failure = [&](const std::string& folder, long number, const std::string& description) {
    const Failure f = FailureOf(
        [&] { ComparisonRun(InstallFiles(folder), "SRV", "DB", [] { return std::make_unique<MemoryCatalog>(); }); });
    EXPECT_EQ(f.Number(), number);
    EXPECT_EQ(f.Description(), description);
  };
  expect_failure(dir.Path() + "/nada", failure_number::kPathNotFound, "Pasta não encontrada: " + dir.Path() + "/nada");
  expect_failure(dir.Path(), failure_number::kFileNotFound,
                 "Arquivo não encontrado: " + dir.Path() + testing::kSeparator + "dicionario.txt");
  dir.WriteDictionary("");
  std::filesystem::remove(dir.Path() + "/scripts");
  expect_failure(dir.Path(), failure_number::kPathNotFound,
                 "Pasta não encontrada: " + dir.Path() + testing::kSeparator + "scripts");
  // A folder given with separators at its end names its files with one.
  const std::string doubled = dir.Path() + testing::kSeparator + testing::kSeparator;
  expect_failure(doubled, failure_number::kPathNotFound,
                 "Pasta não encontrada: " + dir.Path() + testing::kSeparator + "scripts");
  const testing::ScopedHome home(doubled);
  EXPECT_EQ(InstallDir(), dir.Path());
}

// Runs one dictionary row against its found column (and the column's
// default) through a whole run, returning the log and the script.
struct ColumnOutcome {
  std::string log;
  std::string script;
};

ColumnOutcome CompareOne(const DictionaryColumn& row, const CatalogColumn& found,
                         std::optional<ColumnDefault> existing = std::nullopt) {
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine(row.Table, row.Column, row.Type, row.Precision, row.Scale, row.Nullability, row.Default));
  MemoryCatalog catalog;
  catalog.tables[row.Table] = {found};
  if (existing) catalog.defaults[{row.Table, row.Column}] = *existing;
  ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [&] { return std::make_unique<MemoryCatalog>(catalog); });
  return {dir.Log(), dir.Script()};
}

// One found column, what the log and the script must receive for it.
struct ColumnCase {
  const char* name;
  DictionaryColumn row;
  CatalogColumn found;
  std::vector<std::string> messages;
  std::vector<std::string> statements;
};

void Check(const ColumnCase& c) {
  SCOPED_TRACE(c.name);
  const ColumnOutcome outcome = CompareOne(c.row, c.found);
  std::vector<std::string> messages = {"Processando tabela " + c.row.Table};
  messages.insert(messages.end(), c.messages.begin(), c.messages.end());
  EXPECT_EQ(outcome.log, LogOf(messages));
  EXPECT_EQ(outcome.script, WithGo(c.statements));
}

TEST(CompareExistingColumn, NullCatalogValuesNeverReportADifferenceAlone) {
  const ColumnCase cases[] = {
      {"null type: the size is compared, in the two-number form",
       {"T", "C", "VARCHAR", "60", "0", "NULL", ""},
       Col("T", "C", std::nullopt, "40", std::nullopt, "NULL"),
       {"Coluna C com precisão 60 no dicionário de dados e com precisão 40  no banco de dados."},
       {"Alter table T alter column C VARCHAR(60)"}},
      {"null precision, equal scale", {"T", "C", "DECIMAL", "15", "2", "NULL", ""},
       Col("T", "C", "DECIMAL", std::nullopt, "2", "NULL"), {}, {}},
      {"null scale, equal precision", {"T", "C", "VARCHAR", "40", "0", "NULL", ""},
       Col("T", "C", "VARCHAR", "40", std::nullopt, "NULL"), {}, {}},
      {"null precision shown as nothing when the scale differs", {"T", "C", "DECIMAL", "15", "2", "NULL", ""},
       Col("T", "C", "DECIMAL", std::nullopt, "4", "NULL"),
       {"Coluna C com precisão 15 no dicionário de dados e com precisão   no banco de dados."},
       {"Alter table T alter column C DECIMAL(15,2)"}},
      {"null nullability", {"T", "C", "INT", "10", "0", "NOT NULL", "(0)"},
       Col("T", "C", "INT", "10", "0", std::nullopt), {}, {}},
      {"precision with a leading zero differs", {"T", "C", "CHAR", "040", "0", "NULL", ""},
       Col("T", "C", "CHAR", "40", std::nullopt, "NULL"),
       {"Coluna C com precisão 040 no dicionário de dados e com precisão 40  no banco de dados."},
       {"Alter table T alter column C CHAR(040)"}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(CompareExistingColumn, TypeSizeAndNullabilityDifferences) {
  const ColumnCase cases[] = {
      {"identity against int, nullability equal", {"T", "ID", "INT IDENTITY", "10", "0", "NOT NULL", ""},
       Col("T", "ID", "INT", "10", "0", "NOT NULL"), {}, {}},
      {"identity against int, nullability differs", {"T", "ID", "INT IDENTITY", "10", "0", "NOT NULL", ""},
       Col("T", "ID", "INT", "10", "0", "NULL"),
       {"Coluna ID com tratamento de nulos diferentes.",
        "Coluna ID NOT NULL no dicionario de dados e NULL no banco de dados."},
       {"Alter table T alter column ID INT NOT NULL"}},
      {"text against another type", {"T", "C", "TEXT", "16", "0", "NULL", ""},
       Col("T", "C", "NTEXT", "8", std::nullopt, "NULL"), {}, {}},
      {"type differs", {"T", "C", "DECIMAL", "15", "2", "NULL", ""}, Col("T", "C", "INT", "10", "0", "NULL"),
       {"Coluna C com tipo DECIMAL no dicionário de dados e com tipo INT no banco de dados."},
       {"Alter table T alter column C DECIMAL(15,2)"}},
      {"size form follows the catalog type", {"T", "C", "NVARCHAR", "80", "0", "NULL", ""},
       Col("T", "C", "NVARCHAR", "60", std::nullopt, "NULL"),
       {"Coluna C com precisão 80 no dicionário de dados e com precisão 60  no banco de dados."},
       {"Alter table T alter column C NVARCHAR(80)"}},
      {"a type the size rule does not know has no size to compare", {"T", "C", "TELEFONE", "20", "0", "NULL", ""},
       Col("T", "C", "TELEFONE", "15", std::nullopt, "NULL"), {}, {}},
      {"type and nullability differ: the nullability rebuilds the statement",
       {"T", "C", "BIGINT", "19", "0", "NULL", ""}, Col("T", "C", "INT", "10", "0", "NOT NULL"),
       {"Coluna C com tipo BIGINT no dicionário de dados e com tipo INT no banco de dados.",
        "Coluna C com tratamento de nulos diferentes.",
        "Coluna C NULL no dicionario de dados e NOT NULL no banco de dados."},
       {"Alter table T alter column C BIGINT NULL"}},
      {"not null without a default: no fill, no binding", {"T", "C", "DATETIME", "8", "3", "NOT NULL", ""},
       Col("T", "C", "DATETIME", "23", "3", "NULL"),
       {"Coluna C com tratamento de nulos diferentes.",
        "Coluna C NOT NULL no dicionario de dados e NULL no banco de dados."},
       {"Alter table T alter column C DATETIME NOT NULL"}},
      {"not null with a default no named object stands for", {"T", "C", "INT", "10", "0", "NOT NULL", "((0))"},
       Col("T", "C", "INT", "10", "0", "NULL"),
       {"Coluna C com tratamento de nulos diferentes.",
        "Coluna C NOT NULL no dicionario de dados e NULL no banco de dados."},
       {"Update T set C=((0)) where C is null", "Alter table T alter column C INT NOT NULL"}},
      {"not null with a named default", {"T", "C", "CHAR", "1", "0", "NOT NULL", "('N')"},
       Col("T", "C", "CHAR", "1", std::nullopt, "NULL"),
       {"Coluna C com tratamento de nulos diferentes.",
        "Coluna C NOT NULL no dicionario de dados e NULL no banco de dados."},
       {"Update T set C=('N') where C is null", "exec sp_bindefault 'QM_NDefault','T.C'",
        "Alter table T alter column C CHAR(1) NOT NULL"}},
      {"empty nullability always differs", {"T", "C", "INT", "10", "0", "", ""},
       Col("T", "C", "INT", "10", "0", "NULL"),
       {"Coluna C com tratamento de nulos diferentes.", "Coluna C  no dicionario de dados e NULL no banco de dados."},
       {"Alter table T alter column C INT "}},
  };
  for (const auto& c : cases) Check(c);
}

// SQL Server 2005 wraps a constant default in a second pair of parentheses.
TEST(WithoutExtraParentheses, UnwrapsWhatWrapsTheWholeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"((0))", "(0)"},         {"(0)", "(0)"},         {"(((7)))", "(7)"},         {"('N')", "('N')"},
      {"((1)+(2))", "((1)+(2))"}, {"(getdate())", "(getdate())"}, {"((0.0))", "(0.0)"}, {"", ""},
  };
  for (const auto& [text, unwrapped] : cases) EXPECT_EQ(WithoutExtraParentheses(text), unwrapped) << text;
}

TEST(NamedDefaultObject, MatchesEachTextExactly) {
  const std::pair<Field, std::string> cases[] = {
      {"(0)", "QM_ZeroDefault"}, {"(0.0)", "QM_ZeroDefault"}, {"('')", "Dflt_Branco"}, {"(' ')", "Dflt_Branco"},
      {"('N')", "QM_NDefault"},  {"(7)", "QM_7Default"},      {"('A')", "QM_ADefault"}, {"('V')", "QM_VDefault"},
      {"('n')", ""},             {"((0))", ""},               {"", ""},                 {std::nullopt, ""},
  };
  for (const auto& [text, object] : cases) {
    EXPECT_EQ(NamedDefaultObject(text).value_or(""), object) << text.value_or("<null>");
  }
}

// What the script keeps of an altered column: NOT NULL stated wherever the
// dictionary says it; a default dropped to let the ALTER run put back under
// its own name (2005's texts matched without their extra parentheses), the
// dictionary's default in its place when it gives one; a named default
// object bound only where the database has it.
TEST(ComparisonRun, KeepsWhatTheDictionaryDoesNotChange) {
  const auto row = [](const char* type, const char* precision, const char* nullability, const char* default_text) {
    return DictionaryColumn{"T", "C", type, precision, "0", nullability, default_text};
  };
  struct Case {
    const char* name;
    DictionaryColumn row;
    CatalogColumn found;
    std::optional<ColumnDefault> existing;
    bool named_defaults;  // the database has QM_ZeroDefault and its kin
    std::vector<std::string> statements;
  } cases[] = {
      {"NOT NULL column widened", row("VARCHAR", "20", "NOT NULL", ""),
       Col("T", "C", "VARCHAR", "10", std::nullopt, "NOT NULL"), std::nullopt, true,
       {"Alter table T alter column C VARCHAR(20) NOT NULL"}},
      {"NOT NULL column narrowed", row("VARCHAR", "5", "NOT NULL", ""),
       Col("T", "C", "VARCHAR", "10", std::nullopt, "NOT NULL"), std::nullopt, true,
       {"Alter table T alter column C VARCHAR(5) NOT NULL"}},
      {"NOT NULL column retyped", row("BIGINT", "19", "NOT NULL", ""), Col("T", "C", "INT", "10", "0", "NOT NULL"),
       std::nullopt, true, {"Alter table T alter column C BIGINT NOT NULL"}},
      {"nullable column widened as before", row("VARCHAR", "20", "NULL", ""),
       Col("T", "C", "VARCHAR", "10", std::nullopt, "NULL"), std::nullopt, true,
       {"Alter table T alter column C VARCHAR(20)"}},
      {"2005's text stands for a named object the database has", row("BIGINT", "19", "NOT NULL", ""),
       Col("T", "C", "INT", "10", "0", "NOT NULL"), Constraint("DF_T_C", "((7))"), true,
       {"ALTER TABLE T DROP CONSTRAINT DF_T_C", "Alter table T alter column C BIGINT NOT NULL",
        "exec sp_bindefault 'QM_7Default','T.C'"}},
      {"the same where the database has none: the constraint put back", row("BIGINT", "19", "NOT NULL", ""),
       Col("T", "C", "INT", "10", "0", "NOT NULL"), Constraint("DF_T_C", "((7))"), false,
       {"ALTER TABLE T DROP CONSTRAINT DF_T_C", "Alter table T alter column C BIGINT NOT NULL",
        "ALTER TABLE T ADD CONSTRAINT DF_T_C DEFAULT ((7)) FOR C"}},
      {"a text no named object stands for", row("BIGINT", "19", "NOT NULL", ""),
       Col("T", "C", "INT", "10", "0", "NOT NULL"), Constraint("DF_X", "((5))"), true,
       {"ALTER TABLE T DROP CONSTRAINT DF_X", "Alter table T alter column C BIGINT NOT NULL",
        "ALTER TABLE T ADD CONSTRAINT DF_X DEFAULT ((5)) FOR C"}},
      {"a constraint whose text the catalog does not give", row("INT", "10", "NOT NULL", ""),
       Col("T", "C", "INT", "10", "0", "NULL"), Constraint("DF__T__C__1", std::nullopt), true,
       {"ALTER TABLE T DROP CONSTRAINT DF__T__C__1", "Alter table T alter column C INT NOT NULL"}},
      {"a default named by the server, of a nullable column", row("VARCHAR", "20", "NULL", ""),
       Col("T", "C", "VARCHAR", "10", std::nullopt, "NULL"), Constraint("DF__T__C__1", "('x')"), true,
       {"alter table T drop constraint DF__T__C__1", "Alter table T alter column C VARCHAR(20)",
        "ALTER TABLE T ADD CONSTRAINT DF__T__C__1 DEFAULT ('x') FOR C"}},
      {"the dictionary's default takes the stored one's place", row("VARCHAR", "20", "NULL", "('N')"),
       Col("T", "C", "VARCHAR", "10", std::nullopt, "NULL"), Constraint("DF__T__C__1", "('x')"), true,
       {"alter table T drop constraint DF__T__C__1", "Alter table T alter column C VARCHAR(20)",
        "ALTER TABLE T ADD CONSTRAINT DF__T__C__1 DEFAULT ('N') FOR C"}},
      {"a named object the database has, bound for a new NOT NULL", row("INT", "10", "NOT NULL", "(0)"),
       Col("T", "C", "INT", "10", "0", "NULL"), std::nullopt, true,
       {"Update T set C=(0) where C is null", "exec sp_bindefault 'QM_ZeroDefault','T.C'",
        "Alter table T alter column C INT NOT NULL"}},
      {"one it has not: a constraint named as SQL Server's tools name it", row("INT", "10", "NOT NULL", "(0)"),
       Col("T", "C", "INT", "10", "0", "NULL"), std::nullopt, false,
       {"Update T set C=(0) where C is null", "ALTER TABLE T ADD CONSTRAINT DF_T_C DEFAULT (0) FOR C",
        "Alter table T alter column C INT NOT NULL"}},
      {"bound default object", row("INT", "10", "NOT NULL", ""), Col("T", "C", "INT", "10", "0", "NULL"),
       BoundDefault("MEUPADRAO"), true,
       {"exec sp_unbindefault 'T.C'", "Alter table T alter column C INT NOT NULL",
        "exec sp_bindefault 'MEUPADRAO','T.C'"}},
      {"constraint named by hand, nullable column", row("INT", "10", "NULL", ""),
       Col("T", "C", "INT", "10", "0", "NOT NULL"), Constraint("PADRAO_C", "(7)"), true,
       {"exec sp_unbindefault 'T.C'", "Alter table T alter column C INT NULL", "exec sp_bindefault 'PADRAO_C','T.C'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    dir.WriteDictionary(DictLine("T", "C", c.row.Type, c.row.Precision, c.row.Scale, c.row.Nullability,
                                 c.row.Default));
    MemoryCatalog catalog;
    catalog.tables["T"] = {c.found};
    if (c.existing) catalog.defaults[{"T", "C"}] = *c.existing;
    if (!c.named_defaults) catalog.facts.named_defaults.emplace();
    RunOver(dir, catalog);
    EXPECT_EQ(dir.Script(), WithGo(c.statements));
  }
}

// Names from the dictionary and from the catalog reach the script so that
// SQL Server reads back exactly that name and nothing else.
TEST(ComparisonRun, HostileNamesAreQuotedInEveryStatement) {
  const std::string injected = "DF__X; CREATE LOGIN L WITH PASSWORD='p'; EXEC sp_addsrvrolemember 'L','sysadmin'";
  MemoryCatalog catalog;
  catalog.tables["ORDER"] = {Col("ORDER", "KEY", "INT", "10", "0", "NULL"),
                             Col("ORDER", "MEU CAMPO", "INT", "10", "0", "NULL"),
                             Col("ORDER", "O'X", "CHAR", "1", std::nullopt, "NULL"),
                             Col("ORDER", "A]B", "INT", "10", "0", "NOT NULL")};
  catalog.defaults[{"ORDER", "KEY"}] = BoundDefault(injected);
  catalog.defaults[{"ORDER", "MEU CAMPO"}] = Constraint("DF__Y\r\nGO\r\nDROP TABLE X", "(0)");
  catalog.defaults[{"ORDER", "O'X"}] = BoundDefault("P','ORDER.KEY'; DROP TABLE T --");
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("ORDER", "KEY", "INT", "10", "0", "NOT NULL", "") +
                      DictLine("ORDER", "MEU CAMPO", "INT", "10", "0", "NOT NULL", "(0)") +
                      DictLine("ORDER", "O'X", "CHAR", "2", "0", "NULL", "") +
                      DictLine("ORDER", "A;B", "INT", "10", "0", "NULL", "") +
                      DictLine("ORDER", "A]B", "INT", "10", "0", "NULL", "") +
                      DictLine("NOVA TABELA", "SELECT", "INT", "10", "0", "NULL", "(0)"));
  RunOver(dir, catalog);
  EXPECT_EQ(dir.Script(),
            WithGo({"alter table [ORDER] drop constraint [" + injected + "]",
                    "Alter table [ORDER] alter column [KEY] INT NOT NULL",
                    "Update [ORDER] set [MEU CAMPO]=(0) where [MEU CAMPO] is null",
                    "exec sp_bindefault 'QM_ZeroDefault','[ORDER].[MEU CAMPO]'",
                    // A line break in a name would end the statement's line: it is spelled out.
                    "DECLARE @nome nvarchar(4000) SET @nome = N'[DF__Y' + NCHAR(13) + NCHAR(10) + N'GO' + NCHAR(13) + "
                    "NCHAR(10) + N'DROP TABLE X]' EXEC (N'ALTER TABLE [ORDER] DROP CONSTRAINT ' + @nome)",
                    "Alter table [ORDER] alter column [MEU CAMPO] INT NOT NULL",
                    "exec sp_bindefault 'QM_ZeroDefault','[ORDER].[MEU CAMPO]'",
                    "exec sp_unbindefault '[ORDER].[O''X]'",
                    "Alter table [ORDER] alter column [O'X] CHAR(2)",
                    "exec sp_bindefault '[P'',''ORDER.KEY''; DROP TABLE T --]','[ORDER].[O''X]'",
                    "Alter table [ORDER] add [A;B] INT NULL",
                    "Alter table [ORDER] alter column [A]]B] INT NULL",
                    "Create table [NOVA TABELA]([SELECT] INT NULL Default 0)"}));
}

}  // namespace
}  // namespace vormeta

namespace vormeta {
namespace {

TEST(ComparisonRunOverOdbc, RefusedConnectionFailsWithoutShowingThePassword) {
  testing::InstallDirFixture dir;
  dir.WriteDictionary(testing::DictLine("A", "X", "INT", "10", "0", "NULL", ""));
  // Nothing listens on port 1 of the loopback address.
  const Failure f = testing::FailureOf([&] {
    ComparisonRun(InstallFiles(dir.Path()), "127.0.0.1,1", "DB", [] {
      return std::make_unique<OdbcCatalog>(SqlServerConnectionString("127.0.0.1,1", "DB", "sa", Secret("Senha;{x")),
                                           WaitLimitsInEffect(), nullptr);
    });
  });
  EXPECT_NE(f.Number(), 0);
  EXPECT_FALSE(f.Description().empty());
  EXPECT_EQ(f.Description().find("Senha"), std::string::npos);
  EXPECT_EQ(dir.Log(), "");
  EXPECT_EQ(dir.Script(), "");
}

}  // namespace
}  // namespace vormeta
