#include "table_plan.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "column_clauses.h"
#include "concat.h"

namespace vormeta {
namespace {

struct NamedDefault {
  std::string_view text;
  std::string_view object;
};

constexpr std::array<NamedDefault, 8> kNamedDefaults = {{{"(0)", "QM_ZeroDefault"},
                                                         {"(0.0)", "QM_ZeroDefault"},
                                                         {"('')", "Dflt_Branco"},
                                                         {"(' ')", "Dflt_Branco"},
                                                         {"('N')", "QM_NDefault"},
                                                         {"(7)", "QM_7Default"},
                                                         {"('A')", "QM_ADefault"},
                                                         {"('V')", "QM_VDefault"}}};

// A catalog value compared with dictionary text: NULL compares as unknown,
// and an unknown condition counts as false.
bool Differs(std::string_view dictionary, const Field& catalog) { return catalog && dictionary != *catalog; }

std::string_view TextOf(const Field& value) { return value ? std::string_view(*value) : std::string_view(); }

// The named default object that stands for a default text, or nothing.
std::string_view NamedObjectFor(std::string_view default_text) {
  for (const auto& named : kNamedDefaults) {
    if (default_text == named.text) return named.object;
  }
  return {};
}

// What differs in an existing column. The size is compared only when the
// type is not found different.
struct ColumnDifferences {
  bool type = false;
  bool size = false;
  bool nullability = false;

  bool Any() const { return type || size || nullability; }
};

// An identity column of any integer or exact type, TEXT and IMAGE are not
// compared by type.
bool ComparesType(std::string_view type) { return !IsIdentityType(type) && type != "TEXT" && type != "IMAGE"; }

// Only the part of its size that a type has is compared; a length MAX is the
// catalog's -1.
bool SizeDiffers(const DictionaryRow& row, const CatalogColumn& found) {
  switch (SizeKindOf(row.Type)) {
    case SizeKind::kLength:
      return found.Precisao && row.Precision != LengthView(*found.Precisao);
    case SizeKind::kPrecisionAndScale:
      return Differs(row.Precision, found.Precisao) || Differs(row.Scale, found.Escala);
    case SizeKind::kFraction:
      return Differs(row.Scale, found.Escala);
    case SizeKind::kNone:
      break;
  }
  return false;
}

ColumnDifferences DifferencesOf(const DictionaryRow& row, const CatalogColumn& found) {
  ColumnDifferences d;
  d.type = ComparesType(row.Type) && Differs(row.Type, found.Tipo);
  d.size = !d.type && SizeDiffers(row, found);
  d.nullability = Differs(row.Nullability, found.Nulo);
  return d;
}


// The type an ALTER COLUMN writes: the size rule's text for a type it knows;
// for another, the dictionary's type with the size the comparison chose.
std::string AlteredType(const DictionaryColumn& row, const CatalogColumn& found, const ColumnDifferences& d) {
  if (auto known = KnownTypeText(row.Type, row.Precision, row.Scale, false)) return std::move(*known);
  if (d.nullability) return row.Type + SizeSuffix(row.Type, row.Precision, row.Scale, SizeVariant::B);
  if (d.type) return row.Type + SizeSuffix(row.Type, row.Precision, row.Scale, SizeVariant::A);
  // For a type the size rule does not know, the size's form follows the type the database reports.
  return row.Type + SizeOf(TextOf(found.Tipo), row.Precision, row.Scale);
}

void PlanAddition(ColumnPlan& plan) {
  plan.differences.push_back({DifferenceKind::kMissingColumn, "", ""});
  plan.steps.push_back({StepKind::kAdd, "", "", std::nullopt});
}

bool IsSystemNamed(const std::string& name) {
  return name.size() >= 4 && (name[0] == 'D' || name[0] == 'd') && (name[1] == 'F' || name[1] == 'f') &&
         name[2] == '_' && name[3] == '_';
}

// A default given a column: its named default object where the database
// has it, else a constraint of the given name with the text.
Step DefaultStep(StepKind bind, const std::string& text, bool exact, const std::string& constraint,
                 const DatabaseFacts& facts) {
  const std::string_view named = exact ? NamedObjectFor(text) : NamedObjectFor(WithoutExtraParentheses(text));
  if (!named.empty()) {
    std::string object(named);
    if (facts.HasNamedDefault(object)) return {bind, std::move(object), {}, std::nullopt};
  }
  return {StepKind::kAddDefault, constraint, text, std::nullopt};
}

// A default constraint dropped so that the ALTER may run is put back right
// after, under its own name with its text; the dictionary's default, when it
// gives one, takes the stored one's place. The constraint of a column to be
// NOT NULL gives way to the named default object that stands for the text,
// where the database has one.
std::optional<Step> PutBack(const DictionaryColumn& row, const ColumnDefault& dropped, bool for_not_null,
                            const DatabaseFacts& facts) {
  const bool dictionary_default = !row.Default.empty();
  if (!dictionary_default && !dropped.text) return std::nullopt;
  const std::string& text = dictionary_default ? row.Default : *dropped.text;
  if (!for_not_null) return Step{StepKind::kAddDefault, dropped.name, text, std::nullopt};
  return DefaultStep(StepKind::kRebind, text, dictionary_default, dropped.name, facts);
}

// The statements around an ALTER COLUMN for the column's existing default:
// the default constraint of a column to be NOT NULL, and a default named by
// the server, are dropped and put back; any other is unbound and bound again.
void PlanDefaultSwap(const ColumnDefault* existing, ColumnPlan& plan, Step alter, const DatabaseFacts& facts) {
  const DictionaryColumn& row = plan.row;
  if (existing == nullptr) {
    plan.steps.push_back(std::move(alter));
    return;
  }
  const bool for_not_null = row.Nullability == "NOT NULL" && existing->constraint;
  if (for_not_null || IsSystemNamed(existing->name)) {
    plan.steps.push_back({for_not_null ? StepKind::kDropConstraint : StepKind::kDropSystemDefault, existing->name, "",
                          std::nullopt});
    plan.steps.push_back(std::move(alter));
    if (auto put_back = PutBack(row, *existing, for_not_null, facts)) plan.steps.push_back(std::move(*put_back));
  } else {
    plan.steps.push_back({StepKind::kUnbind, existing->name, "", std::nullopt});
    plan.steps.push_back(std::move(alter));
    plan.steps.push_back({StepKind::kRebind, existing->name, "", std::nullopt});
  }
  plan.differences.push_back({DifferenceKind::kDefault, row.Default,
                              std::string(existing->constraint ? TextOf(existing->text) : existing->name)});
}

// The name SQL Server's tools give a column's default constraint.
std::string ConstraintName(const TableName& table, const DictionaryColumn& row) {
  return "DF_" + table.table + "_" + row.Column;
}

// plan holds the column's row and the catalog's column.
void PlanAlteration(const TableName& table, const ColumnDifferences& d, const DatabaseFacts& facts, ColumnPlan& plan) {
  // An alteration has three differences and five steps at most: room for them at once.
  plan.differences.reserve(3);
  plan.steps.reserve(5);
  const DictionaryColumn& row = plan.row;
  const CatalogColumn& found = *plan.found;
  // ALTER COLUMN makes a column nullable unless it says NOT NULL.
  std::optional<std::string> nullability;
  if (row.Nullability == "NOT NULL") nullability = row.Nullability;
  if (d.type) {
    plan.differences.push_back({DifferenceKind::kType, row.Type, std::string(TextOf(found.Tipo))});
  } else if (d.size) {
    plan.differences.push_back({DifferenceKind::kSize, Concat({row.Precision, ",", row.Scale}),
                                Concat({PrecisionText(row, found.Precisao), ",", TextOf(found.Escala)})});
  }
  if (d.nullability) {
    plan.differences.push_back({DifferenceKind::kNullability, row.Nullability, std::string(TextOf(found.Nulo))});
    nullability = row.Nullability;
    // Before the column becomes NOT NULL its nulls take the dictionary's
    // default, and the named default object that stands for it is bound
    // (a constraint with its text where the database has no such object).
    if (row.Nullability == "NOT NULL") {
      if (!row.Default.empty()) plan.steps.push_back({StepKind::kFill, "", "", std::nullopt});
      if (!NamedObjectFor(row.Default).empty()) {
        plan.steps.push_back(DefaultStep(StepKind::kBind, row.Default, true, ConstraintName(table, row), facts));
      }
    }
  }
  const ColumnDefault* existing = found.default_object ? &*found.default_object : nullptr;
  PlanDefaultSwap(existing, plan, {StepKind::kAlter, "", AlteredType(row, found, d), nullability}, facts);
}

// The catalog rows of a table by name, the first of each name winning. A
// few are searched in turn; a wide table's (up to 30,000 columns) through an
// index, so that its comparison does not grow with the square of its width.
class ColumnFinder {
 public:
  explicit ColumnFinder(const CatalogColumns& columns) : columns_(columns) {
    if (columns.size() <= kSearchedInTurn) return;
    index_.reserve(columns.size());
    for (const auto& column : columns) {
      if (column.Coluna) index_.emplace(*column.Coluna, &column);
    }
  }

  const CatalogColumn* Find(std::string_view name) const {
    if (columns_.size() > kSearchedInTurn) {
      const auto found = index_.find(name);
      return found == index_.end() ? nullptr : found->second;
    }
    // A table's names often share all but their last characters (COLUNA_1,
    // COLUNA_2): the last is compared before the whole name.
    const auto found = std::find_if(columns_.begin(), columns_.end(), [&](const CatalogColumn& c) {
      return c.Coluna && c.Coluna->size() == name.size() && (name.empty() || c.Coluna->back() == name.back()) &&
             *c.Coluna == name;
    });
    return found == columns_.end() ? nullptr : &*found;
  }

 private:
  static constexpr std::size_t kSearchedInTurn = 64;
  const CatalogColumns& columns_;
  std::unordered_map<std::string_view, const CatalogColumn*> index_;
};

// The plan of a table before its rows are compared: what the catalog says of it.
TablePlan PlanOf(TableName name, std::size_t rows, const CatalogTable& catalog) {
  const CatalogColumns& columns = catalog.columns;
  TablePlan plan{std::move(name), columns.empty(), false, {}, static_cast<std::int64_t>(rows),
                 static_cast<std::int64_t>(columns.size()), {}, {}};
  // Making schemas is not the dictionary's business.
  plan.schema_missing = plan.missing && !catalog.schema_exists;
  if (plan.missing && !plan.schema_missing) plan.steps.push_back({StepKind::kCreate, "", "", std::nullopt});
  return plan;
}

// Each row against the catalog's column of its name. view_of(i) is row i
// where it is held; column_of(i) makes it a DictionaryColumn, which only the
// rows the script adds or alters need.
template <class ViewOf, class ColumnOf>
void PlanColumns(std::size_t rows, ViewOf view_of, ColumnOf column_of, const CatalogColumns& columns,
                 const DatabaseFacts& facts, TablePlan& plan) {
  // The rows to add or alter are found first, so that the plans (some 600
  // bytes each) are made in place, never moved as their vector grows.
  struct Change {
    std::size_t row;
    const CatalogColumn* found;  // nothing: the column is added
    ColumnDifferences differences;
  };
  std::vector<Change> changes;
  const ColumnFinder finder(columns);
  for (std::size_t i = 0; i < rows; ++i) {
    const DictionaryRow row = view_of(i);
    const CatalogColumn* found = finder.Find(row.Column);
    if (!found) {
      changes.push_back({i, nullptr, {}});
    } else if (const ColumnDifferences differences = DifferencesOf(row, *found); differences.Any()) {
      changes.push_back({i, found, differences});
    }
  }
  plan.columns.reserve(changes.size());
  for (const Change& change : changes) {
    ColumnPlan& column = plan.columns.emplace_back();
    column.row = column_of(change.row);
    column.unknown_type = !IsKnownType(column.row.Type);
    if (change.found == nullptr) {
      PlanAddition(column);
    } else {
      column.found = *change.found;
      PlanAlteration(plan.name, change.differences, facts, column);
    }
  }
}

}  // namespace

std::string PrecisionText(const DictionaryColumn& row, const Field& precision) {
  const std::string_view text = TextOf(precision);
  return std::string(SizeKindOf(row.Type) == SizeKind::kLength ? LengthView(text) : text);
}

std::optional<std::string> NamedDefaultObject(const Field& default_text) {
  if (!default_text) return std::nullopt;
  const std::string_view named = NamedObjectFor(*default_text);
  if (named.empty()) return std::nullopt;
  return std::string(named);
}

const std::vector<std::string>& NamedDefaultObjects() {
  static const std::vector<std::string> kObjects = [] {
    std::vector<std::string> objects;
    for (const auto& named : kNamedDefaults) {
      if (std::find(objects.begin(), objects.end(), named.object) == objects.end()) objects.emplace_back(named.object);
    }
    return objects;
  }();
  return kObjects;
}

std::string WithoutExtraParentheses(const std::string& text) {
  // The pair at i closes at the text's last character.
  const auto closes_at_end = [](const std::string& t, std::size_t i) {
    int depth = 0;
    for (std::size_t j = i; j < t.size(); ++j) {
      if (t[j] == '(') ++depth;
      if (t[j] == ')' && --depth == 0) return j == t.size() - 1;
    }
    return false;
  };
  std::string inner = text;
  while (inner.size() >= 4 && inner.starts_with("((") && closes_at_end(inner, 0) &&
         closes_at_end(inner.substr(1, inner.size() - 2), 0)) {
    inner = inner.substr(1, inner.size() - 2);
  }
  return inner;
}

bool ColumnPlan::Has(DifferenceKind kind) const {
  return std::any_of(differences.begin(), differences.end(), [kind](const Difference& d) { return d.kind == kind; });
}

const Step& ColumnPlan::MainStep() const {
  const auto main = std::find_if(steps.begin(), steps.end(), [](const Step& s) {
    return s.kind == StepKind::kAdd || s.kind == StepKind::kAlter;
  });
  if (main == steps.end()) throw std::logic_error("A column's plan without its alteration.");
  return *main;
}

std::int64_t TablePlan::StatementCount() const {
  std::int64_t count = static_cast<std::int64_t>(steps.size());
  for (const auto& column : columns) count += static_cast<std::int64_t>(column.steps.size());
  return count;
}

TablePlan PlanTable(const TableGroup& group, const CatalogTable& catalog, const DatabaseFacts& facts) {
  return PlanTable(TableGroup(group), catalog, facts);
}

TablePlan PlanTable(TableGroup&& group, const CatalogTable& catalog, const DatabaseFacts& facts) {
  TablePlan plan = PlanOf(std::move(group.table_name), group.rows.size(), catalog);
  if (plan.missing) {
    plan.rows = std::move(group.rows);
    return plan;
  }
  const auto& rows = group.rows;
  PlanColumns(
      rows.size(), [&](std::size_t i) { return DictionaryRow::Of(rows[i]); }, [&](std::size_t i) { return rows[i]; },
      catalog.columns, facts, plan);
  return plan;
}

TablePlan PlanTable(const PackedGroup& group, const PackedRows& rows, const CatalogTable& catalog,
                    const DatabaseFacts& facts) {
  TablePlan plan = PlanOf(group.table_name, group.row_count, catalog);
  const std::string table = group.table_name.Display();
  const auto row = [&](std::size_t i) { return rows[group.first_row + i]; };
  const auto column = [&](std::size_t i) { return row(i).ToColumn(table); };
  if (plan.missing) {
    plan.rows.reserve(group.row_count);
    for (std::size_t i = 0; i < group.row_count; ++i) plan.rows.push_back(column(i));
    return plan;
  }
  PlanColumns(group.row_count, row, column, catalog.columns, facts, plan);
  return plan;
}

}  // namespace vormeta
