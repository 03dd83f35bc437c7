#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "dictionary.h"

namespace vormeta {

class Failure;
struct RunSummary;

// One difference the run found in a column, the dictionary's value beside
// the catalog's, as the log words them.
struct Difference {
  std::string what;  // "tipo", "tamanho", "nulos" or "default"
  std::string dictionary;
  std::string catalog;
};

// A column the script changes, with the statements written for it in script
// order.
struct ColumnRecord {
  enum class Change { kAdded, kAltered };
  Change change = Change::kAdded;
  DictionaryColumn row;
  std::optional<CatalogColumn> found;  // for an altered column, its catalog row
  std::vector<Difference> differences;
  ColumnDefaults defaults;             // for an altered column, what the default lookups found
  bool default_kept = false;           // its default constraint stays: the script unbinds instead of dropping it
  std::vector<std::string> statements;
};

// What the run did for one table group.
struct TableRecord {
  std::string name;
  bool missing = false;
  std::vector<DictionaryColumn> rows;    // the group's dictionary rows
  std::int64_t catalog_columns = 0;      // rows the catalog reported
  std::string create_statement;          // for a missing table
  std::vector<ColumnRecord> columns;     // the columns the script adds or alters
};

// Hears of each table as the run ends it, and of the run's end, on the
// run's thread, while the run still holds its folder: RunCompleted once the
// script and the log are written and closed; RunInterrupted when a run that
// had recreated them stops early.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void TableCompared(const TableRecord& table) = 0;
  virtual void RunCompleted(const RunSummary& summary) = 0;
  virtual void RunInterrupted(const Failure& failure) = 0;
};

// Passes what a run tells to several observers, in order.
class RunObservers : public RunObserver {
 public:
  void Add(RunObserver& observer) { observers_.push_back(&observer); }
  void TableCompared(const TableRecord& table) override {
    for (auto* o : observers_) o->TableCompared(table);
  }
  void RunCompleted(const RunSummary& summary) override {
    for (auto* o : observers_) o->RunCompleted(summary);
  }
  void RunInterrupted(const Failure& failure) override {
    for (auto* o : observers_) o->RunInterrupted(failure);
  }

 private:
  std::vector<RunObserver*> observers_;
};

}  // namespace vormeta
