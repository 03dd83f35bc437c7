#include "table_plan.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "column_clauses.h"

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
bool Differs(const std::string& dictionary, const Field& catalog) { return catalog && dictionary != *catalog; }

std::string TextOf(const Field& value) { return value.value_or(std::string()); }

// What differs in an existing column. The size is compared only when the
// type is not found different.
struct ColumnDifferences {
  bool type = false;
  bool size = false;
  bool nullability = false;
};

// An identity column of any integer or exact type, TEXT and IMAGE are not
// compared by type.
bool ComparesType(const std::string& type) { return !IsIdentityType(type) && type != "TEXT" && type != "IMAGE"; }

// Only the part of its size that a type has is compared; a length MAX is the
// catalog's -1.
bool SizeDiffers(const DictionaryColumn& row, const CatalogColumn& found) {
  switch (SizeKindOf(row.Type)) {
    case SizeKind::kLength:
      return found.Precisao && row.Precision != LengthText(*found.Precisao);
    case SizeKind::kPrecisionAndScale:
      return Differs(row.Precision, found.Precisao) || Differs(row.Scale, found.Escala);
    case SizeKind::kFraction:
      return Differs(row.Scale, found.Escala);
    case SizeKind::kNone:
      break;
  }
  return false;
}

ColumnDifferences DifferencesOf(const DictionaryColumn& row, const CatalogColumn& found) {
  ColumnDifferences d;
  d.type = ComparesType(row.Type) && Differs(row.Type, found.Tipo);
  d.size = !d.type && SizeDiffers(row, found);
  d.nullability = Differs(row.Nullability, found.Nulo);
  return d;
}


// The type an ALTER COLUMN writes: the size rule's text for a type it knows;
// for another, the dictionary's type with the size the comparison chose.
std::string AlteredType(const DictionaryColumn& row, const std::string& unknown_size) {
  return KnownTypeText(row.Type, row.Precision, row.Scale, false).value_or(row.Type + unknown_size);
}

bool Known(const DictionaryColumn& row) { return KnownTypeText(row.Type, row.Precision, row.Scale, true).has_value(); }

ColumnPlan PlanAddition(const DictionaryColumn& row) {
  return ColumnPlan{row, std::nullopt, {{DifferenceKind::kMissingColumn, "", ""}}, {{StepKind::kAdd, "", ""}},
                    !Known(row)};
}

// The statements around an ALTER COLUMN for the column's existing default:
// the default constraint of a column to be NOT NULL is dropped and replaced
// by the named default object its text stands for; a default named by the
// server is dropped; any other is unbound and bound again.
void PlanDefaultSwap(const ColumnDefault* existing, ColumnPlan& plan, Step alter) {
  const DictionaryColumn& row = plan.row;
  if (existing == nullptr) {
    plan.steps.push_back(std::move(alter));
    return;
  }
  if (row.Nullability == "NOT NULL" && existing->constraint) {
    plan.steps.push_back({StepKind::kDropConstraint, existing->name, ""});
    plan.steps.push_back(std::move(alter));
    if (const auto named = NamedDefaultObject(existing->text)) plan.steps.push_back({StepKind::kRebind, *named, ""});
  } else if (existing->name.starts_with("DF__")) {
    plan.steps.push_back({StepKind::kDropSystemDefault, existing->name, ""});
    plan.steps.push_back(std::move(alter));
  } else {
    plan.steps.push_back({StepKind::kUnbind, existing->name, ""});
    plan.steps.push_back(std::move(alter));
    plan.steps.push_back({StepKind::kRebind, existing->name, ""});
  }
  plan.differences.push_back({DifferenceKind::kDefault, row.Default,
                              existing->constraint ? TextOf(existing->text) : existing->name});
}

std::optional<ColumnPlan> PlanAlteration(const DictionaryColumn& row, const CatalogColumn& found) {
  const ColumnDifferences d = DifferencesOf(row, found);
  if (!d.type && !d.size && !d.nullability) return std::nullopt;
  ColumnPlan plan{row, found, {}, {}, !Known(row)};
  std::string type;
  if (d.type) {
    plan.differences.push_back({DifferenceKind::kType, row.Type, TextOf(found.Tipo)});
    type = AlteredType(row, SizeSuffix(row.Type, row.Precision, row.Scale, SizeVariant::A));
  } else if (d.size) {
    plan.differences.push_back({DifferenceKind::kSize, row.Precision + "," + row.Scale,
                                PrecisionText(row, found.Precisao) + "," + TextOf(found.Escala)});
    // For a type the size rule does not know, the size's form follows the type the database reports.
    type = AlteredType(row, SizeOf(TextOf(found.Tipo), row.Precision, row.Scale));
  }
  if (d.nullability) {
    plan.differences.push_back({DifferenceKind::kNullability, row.Nullability, TextOf(found.Nulo)});
    type = AlteredType(row, SizeSuffix(row.Type, row.Precision, row.Scale, SizeVariant::B)) + " " + row.Nullability;
    // Before the column becomes NOT NULL its nulls take the dictionary's
    // default, and the named default object that stands for it is bound.
    if (row.Nullability == "NOT NULL") {
      if (!row.Default.empty()) plan.steps.push_back({StepKind::kFill, "", ""});
      if (const auto named = NamedDefaultObject(row.Default)) plan.steps.push_back({StepKind::kBind, *named, ""});
    }
  }
  const ColumnDefault* existing = found.default_object ? &*found.default_object : nullptr;
  PlanDefaultSwap(existing, plan, {StepKind::kAlter, "", type});
  return plan;
}

// The catalog row of a dictionary column: the first whose name matches.
const CatalogColumn* Find(const CatalogColumns& columns, const std::string& column) {
  const auto found = std::find_if(columns.begin(), columns.end(),
                                  [&](const CatalogColumn& c) { return c.Coluna && *c.Coluna == column; });
  return found == columns.end() ? nullptr : &*found;
}

}  // namespace

std::string PrecisionText(const DictionaryColumn& row, const Field& precision) {
  const std::string text = TextOf(precision);
  return SizeKindOf(row.Type) == SizeKind::kLength ? LengthText(text) : text;
}

std::optional<std::string> NamedDefaultObject(const Field& default_text) {
  if (!default_text) return std::nullopt;
  for (const auto& named : kNamedDefaults) {
    if (*default_text == named.text) return std::string(named.object);
  }
  return std::nullopt;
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

TablePlan PlanTable(const TableGroup& group, const CatalogTable& catalog, const DatabaseFacts&) {
  const CatalogColumns& columns = catalog.columns;
  TablePlan plan{group.table_name, columns.empty(), false, group.rows, static_cast<std::int64_t>(columns.size()),
                 {}, {}};
  if (plan.missing) {
    // Making schemas is not the dictionary's business.
    plan.schema_missing = !catalog.schema_exists;
    if (!plan.schema_missing) plan.steps.push_back({StepKind::kCreate, "", ""});
    return plan;
  }
  for (const auto& row : group.rows) {
    const CatalogColumn* found = Find(columns, row.Column);
    if (!found) {
      plan.columns.push_back(PlanAddition(row));
    } else if (auto altered = PlanAlteration(row, *found)) {
      plan.columns.push_back(std::move(*altered));
    }
  }
  return plan;
}

}  // namespace vormeta
