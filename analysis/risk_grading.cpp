/*
 * Turns a planned change, with the catalog's facts and (when scanned) the data's counts, into a
 * RiskItem holding a grade and its reasons in Portuguese. GradeAlteredColumn first sums the
 * column's differences into an Alteration shape. It then runs the dependent, type, size,
 * nullability, kept-NOT-NULL and lost-default checks in turn. Each check feeds a Grader, which
 * keeps the worst grade seen and appends every reason in order. A check whose count was not taken
 * grades a warning rather than guessing. MentionsColumn stands apart: it looks for a column's name
 * in a definition's text, ignoring letter case and string literals.
 */
#include "risk_grading.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "column_clauses.h"
#include "script_statements.h"
#include "text_codec.h"

namespace vormeta::analysis {
namespace {

// Parses the whole text as a signed 64-bit decimal; absent or empty text, trailing characters and
// out-of-range values give nothing, so "10" gives 10, "10 " gives nothing and "-1" gives -1.
std::optional<std::int64_t> Number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// An exact, case-sensitive match against the listed names, so "varchar" matches none of the
// uppercase lists below.
bool OneOf(const std::string& type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool IsLengthType(const std::string& type) {
  return OneOf(type, {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR", "BINARY", "VARBINARY"});
}
bool IsVariableLength(const std::string& type) { return OneOf(type, {"VARCHAR", "NVARCHAR", "VARBINARY"}); }
bool IsExactNumber(const std::string& type) { return OneOf(type, {"DECIMAL", "NUMERIC"}); }
bool IsFractionType(const std::string& type) { return OneOf(type, {"TIME", "DATETIME2", "DATETIMEOFFSET"}); }

// Only exactly 1 takes the singular: Count(1, "linha", "linhas") gives "1 linha", while Count(0,
// ...) gives "0 linhas".
std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// True when any of the column's steps has one of the given kinds; a column with no steps gives
// false.
bool HasStep(const ColumnPlan& column, std::initializer_list<StepKind> kinds) {
  return std::any_of(column.steps.begin(), column.steps.end(), [kinds](const Step& step) {
    return std::find(kinds.begin(), kinds.end(), step.kind) != kinds.end();
  });
}

// The script unbinds a default that is a constraint: sp_unbindefault leaves it in place.
bool KeepsDefaultConstraint(const ColumnPlan& column) {
  // Dereferences column.found, so it expects a column found in the database. The existing default
  // must be a constraint and the script must hold an unbind step for it.
  const auto& existing = column.found->default_object;
  return existing && existing->constraint && HasStep(column, {StepKind::kUnbind});
}

std::string MainStatement(const TablePlan& table, const ColumnPlan& column) {
  return StatementText(table, &column, column.MainStep());
}

// The shape of an alteration, as SQL Server's rules on dependent objects see it.
struct Alteration {
  // Each flag says whether that aspect changes; callers fill them from the column's differences.
  bool type = false;
  bool nullability = false;
  bool variable_length = false;  // the same variable-length type before and after
  // Starts true, so an alteration without a size difference counts as not shrinking.
  bool not_shorter = true;       // the new length is at least the old one
};

// SQL Server refuses ALTER COLUMN on a column that these objects depend on,
// but lets a variable-length column grow under an index, a UNIQUE constraint
// or user statistics, and change length under a CHECK.
bool Blocks(Dependent::Kind kind, const Alteration& a) {
  // Example: VARCHAR(10) to VARCHAR(20), same nullability: type and nullability are false,
  // variable_length and not_shorter are true, so an index does not block. For VARCHAR(20) to
  // VARCHAR(10), not_shorter is false, so an index blocks but a CHECK still does not.
  const bool same_type_and_nullability = !a.type && !a.nullability && a.variable_length;
  switch (kind) {
    case Dependent::Kind::kIndex:
    case Dependent::Kind::kUniqueConstraint:
    case Dependent::Kind::kStatistics:
      return !(same_type_and_nullability && a.not_shorter);
    case Dependent::Kind::kCheck:
      return !same_type_and_nullability;
    // Primary keys, foreign keys, computed columns and schema-bound objects block whatever the
    // shape.
    default:
      return true;
  }
}

// Each kind gives a Portuguese phrase with the object's name; a foreign key and a schema-bound
// object also carry their detail in parentheses.
std::string Describe(const Dependent& d) {
  switch (d.kind) {
    case Dependent::Kind::kPrimaryKey: return "a chave primária " + d.name;
    case Dependent::Kind::kUniqueConstraint: return "a restrição UNIQUE " + d.name;
    case Dependent::Kind::kIndex: return "o índice " + d.name;
    case Dependent::Kind::kStatistics: return "as estatísticas " + d.name;
    case Dependent::Kind::kForeignKey: return "a chave estrangeira " + d.name + " (" + d.detail + ")";
    case Dependent::Kind::kCheck: return "a restrição CHECK " + d.name;
    case Dependent::Kind::kComputed: return "a coluna calculada " + d.name;
    case Dependent::Kind::kSchemaBound: return "o objeto " + d.name + " (" + d.detail + ", com SCHEMABINDING)";
  }
  // Reached only for a value outside the listed kinds: the bare name.
  return d.name;
}

// Grades only rise, since Grade's enumerators run from kSafe to kWillFail. A kSafe reason added
// after a kWillFail leaves the grade at kWillFail but still records the reason. It holds a
// reference, so the item must outlive the Grader.
class Grader {
 public:
  explicit Grader(RiskItem& item) : item_(item) {}
  void Add(Grade grade, std::string reason) {
    item_.grade = std::max(item_.grade, grade);
    item_.reasons.push_back(std::move(reason));
  }

 private:
  RiskItem& item_;
};

// A timestamp column and a computed column fail whatever the shape. Every blocking dependent adds
// its own reason, so three blocking indexes give three reasons. A default constraint the script
// only unbinds fails when the type or nullability changes, and is otherwise a warning.
void GradeDependents(const ColumnPlan& column, const ColumnFacts& facts, const Alteration& shape, Grader& grade) {
  const std::string old_type = column.found->Tipo.value_or("");
  if (old_type == "TIMESTAMP") grade.Add(Grade::kWillFail, "a coluna é timestamp: o SQL Server não a altera");
  if (facts.computed) grade.Add(Grade::kWillFail, "a coluna é calculada: ALTER COLUMN não a altera");
  for (const Dependent& dependent : facts.dependents) {
    if (Blocks(dependent.kind, shape)) {
      // Statistics take the plural verb, since the phrase for them is plural.
      const char* verb = dependent.kind == Dependent::Kind::kStatistics ? " dependem" : " depende";
      grade.Add(Grade::kWillFail, Describe(dependent) + verb + " da coluna: o SQL Server recusa a alteração");
    }
  }
  if (KeepsDefaultConstraint(column)) {
    const std::string& name = column.found->default_object->name;
    const std::string reason = "o default " + name + " é uma restrição que o script não remove (só desfaz a ligação)";
    grade.Add(shape.type || shape.nullability ? Grade::kWillFail : Grade::kWarning, reason);
  }
}

void GradeType(const ColumnPlan& column, const std::optional<DataFacts>& data, Grader& grade) {
  const auto& row = column.row;
  const std::string change = "o tipo muda de " + column.found->Tipo.value_or("") + " para " +
                             KnownTypeText(row.Type, row.Precision, row.Scale, false).value_or(row.Type);
  // Without data, or without a TRY_CONVERT count, the grade is a warning. A count above zero
  // fails. Zero stays a warning, because the type still changes, and the reason gives how many
  // rows were checked.
  if (!data) {
    grade.Add(Grade::kWarning, change + "; dados não analisados");
  } else if (!data->conversion_checked || !data->unconvertible) {
    grade.Add(Grade::kWarning, change + "; conversão não verificada (TRY_CONVERT exige SQL Server 2012 e nível de "
                                        "compatibilidade 110)");
  } else if (*data->unconvertible > 0) {
    grade.Add(Grade::kWillFail,
              change + ": " + Count(*data->unconvertible, "linha não converte", "linhas não convertem") +
                  "; o SQL Server recusa a alteração");
  } else {
    grade.Add(Grade::kWarning, change + "; todas as " + std::to_string(data->rows) + " linhas convertem");
  }
  // Checked apart from the conversion, so a type change can fail on both counts and give two
  // reasons; the limit quoted is the new precision.
  if (data && data->too_long && *data->too_long > 0) {
    grade.Add(Grade::kWillFail, Count(*data->too_long, "linha tem", "linhas têm") + " valor maior que " +
                                    row.Precision + "; o SQL Server recusa a alteração");
  }
}

void GradeLength(const ColumnPlan& column, const std::optional<DataFacts>& data, Grader& grade) {
  const std::string old_text = LengthText(column.found->Precisao.value_or("?"));
  // A length that keeps every value is safe without looking at the data.
  if (SizeKeepsEveryValue(column)) {
    grade.Add(Grade::kSafe, "o tamanho aumenta de " + old_text + " para " + column.row.Precision);
    return;
  }
  const std::string change = "o tamanho diminui de " + old_text + " para " + column.row.Precision;
  // A shrinking length needs the too_long count. For example, VARCHAR(50) to VARCHAR(20) with 3
  // values over 20 fails as "3 linhas têm valor maior", quoting the longest length.
  if (!data || !data->too_long) {
    grade.Add(Grade::kWarning, change + "; dados não analisados");
  } else if (*data->too_long > 0) {
    grade.Add(Grade::kWillFail, change + ": " + Count(*data->too_long, "linha tem", "linhas têm") +
                                    " valor maior (o maior tem " + std::to_string(data->longest.value_or(0)) +
                                    "); o SQL Server recusa a alteração");
  } else {
    grade.Add(Grade::kSafe, change + "; nenhuma linha excede (a maior tem " +
                                std::to_string(data->longest.value_or(0)) + ")");
  }
}

void GradeExactNumber(const ColumnPlan& column, const std::optional<DataFacts>& data, Grader& grade) {
  // A precision or scale not found in the database shows as "?".
  const std::string change = "a precisão muda de (" + column.found->Precisao.value_or("?") + "," +
                             column.found->Escala.value_or("?") + ") para (" + column.row.Precision + "," +
                             column.row.Scale + ")";
  if (SizeKeepsEveryValue(column)) {
    grade.Add(Grade::kSafe, change + ": cabe todo valor");
    return;
  }
  // Both counts must be present; if either is missing, nothing is read from the data.
  if (!data || !data->overflowing || !data->rounded) {
    grade.Add(Grade::kWarning, change + "; dados não analisados");
    return;
  }
  // Overflow and rounding are graded apart, so one change can both fail and lose data; it is safe
  // only when both counts are zero.
  if (*data->overflowing > 0) {
    grade.Add(Grade::kWillFail, change + ": " + Count(*data->overflowing, "linha excede", "linhas excedem") +
                                    " a nova precisão (o maior valor é " + data->largest.value_or("?") +
                                    "); o SQL Server recusa a alteração");
  }
  if (*data->rounded > 0) {
    grade.Add(Grade::kDataLoss, change + ": " + Count(*data->rounded, "linha perde", "linhas perdem") +
                                    " casas decimais");
  }
  if (*data->overflowing == 0 && *data->rounded == 0) grade.Add(Grade::kSafe, change + "; nenhuma linha muda");
}

void GradeSize(const ColumnPlan& column, const std::optional<DataFacts>& data, Grader& grade) {
  // Dispatches on the base type of the new definition. Types outside the three families get only a
  // warning.
  const std::string type = BaseType(column.row.Type);
  if (IsLengthType(type)) {
    GradeLength(column, data, grade);
  } else if (IsExactNumber(type)) {
    GradeExactNumber(column, data, grade);
  } else if (IsFractionType(type)) {
    const auto s_old = Number(column.found->Escala), s_new = Number(column.row.Scale);
    // Compares the scales, the fractional-second digits. DATETIME2(7) to DATETIME2(3) loses data;
    // a scale that does not parse also counts as a decrease.
    if (s_old && s_new && *s_new >= *s_old) {
      grade.Add(Grade::kSafe, "a fração de segundo aumenta");
    } else {
      grade.Add(Grade::kDataLoss, "a fração de segundo diminui: os valores são arredondados");
    }
  } else {
    grade.Add(Grade::kWarning, "o tamanho muda num tipo não reconhecido; não verificado");
  }
}

void GradeNullability(const ColumnPlan& column, const std::optional<DataFacts>& data, Grader& grade) {
  const auto& row = column.row;
  // Only the exact texts "NULL" and "NOT NULL" are recognised; any other text is a warning.
  if (row.Nullability == "NULL") {
    grade.Add(Grade::kSafe, "a coluna passa a aceitar NULL");
    return;
  }
  if (row.Nullability != "NOT NULL") {
    grade.Add(Grade::kWarning, "nulidade \"" + row.Nullability + "\" não reconhecida");
    return;
  }
  // A non-empty default means the script fills the NULL rows, so NULL rows are then a warning
  // instead of a refusal.
  const bool filled = !row.Default.empty();
  if (!data || !data->nulls) {
    grade.Add(Grade::kWarning, filled ? "as linhas NULL serão preenchidas com " + row.Default + "; dados não analisados"
                                      : "falhará se houver linhas NULL (não há default); dados não analisados");
  } else if (*data->nulls == 0) {
    grade.Add(Grade::kSafe, "nenhuma linha NULL");
  } else if (filled) {
    grade.Add(Grade::kWarning, Count(*data->nulls, "linha NULL será preenchida", "linhas NULL serão preenchidas") +
                                   " com " + row.Default + " pelo Update do script");
  } else {
    grade.Add(Grade::kWillFail, Count(*data->nulls, "linha NULL", "linhas NULL") +
                                    " e nenhum default: o SQL Server recusa a alteração");
  }
}

// A default constraint dropped and not given back leaves the column without it.
void GradeLostDefault(const ColumnPlan& column, Grader& grade) {
  // A default dropped by either kind of drop step, and neither rebound nor added again.
  const bool dropped = HasStep(column, {StepKind::kDropConstraint, StepKind::kDropSystemDefault});
  if (dropped && !HasStep(column, {StepKind::kRebind, StepKind::kAddDefault})) {
    grade.Add(Grade::kWarning, "o default da coluna é removido e não é recriado");
  }
}

// ALTER COLUMN without NOT NULL makes a NOT NULL column nullable.
void GradeKeptNotNull(const ColumnPlan& column, Grader& grade) {
  // Applies only to a column found NOT NULL whose nullability is not itself a planned difference;
  // the main step's nullability text decides.
  if (column.found->Nulo != "NOT NULL" || column.Has(DifferenceKind::kNullability)) return;
  const Step& alter = column.MainStep();
  if (alter.nullability != "NOT NULL") {
    grade.Add(Grade::kWarning, "a coluna NOT NULL passa a aceitar NULL: o ALTER COLUMN não diz NOT NULL");
  }
}

// The Update that fills the nulls runs before an ALTER that SQL Server refuses.
void GradeFillBeforeRefusal(const ColumnPlan& column, const std::optional<DataFacts>& data, RiskItem& item) {
  // Runs after every other check, since it reads the item's final grade; it adds a reason without
  // raising the grade.
  if (item.grade != Grade::kWillFail || !HasStep(column, {StepKind::kFill})) return;
  const std::string rows = data && data->nulls ? Count(*data->nulls, "linha", "linhas") : "as linhas NULL";
  item.reasons.push_back("o Update que preenche os NULL roda antes e terá alterado " + rows +
                         " quando o ALTER COLUMN for recusado");
}

// ASCII letters and digits, _, @, # and $, and every byte from 0x80 up, so accented letters in
// Windows-1252 text stay inside a name.
bool IsIdentifierChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' ||
         c == '#' || c == '$' || c >= 0x80;
}

}  // namespace

const char* GradeName(Grade grade) {
  switch (grade) {
    case Grade::kSafe: return "seguro";
    case Grade::kWarning: return "atenção";
    case Grade::kDataLoss: return "perda de dados";
    case Grade::kWillFail: return "falhará";
  }
  // Reached only for a value outside the four grades.
  return "";
}

bool SizeKeepsEveryValue(const ColumnPlan& column) {
  const std::string type = BaseType(column.row.Type);
  const auto p_old = Number(column.found->Precisao), s_old = Number(column.found->Escala);
  const auto p_new = Number(column.row.Precision), s_new = Number(column.row.Scale);
  if (IsLengthType(type)) {
    // A new length of kMaxLength keeps everything, whatever the old length.
    if (column.row.Precision == kMaxLength) return true;
    // Both lengths must parse and the old must not be MAX: 10 to 20 keeps every value, while MAX
    // (-1) to 8000 does not.
    return p_old && p_new && *p_old != -1 && *p_new >= *p_old;  // -1: MAX
  }
  if (IsExactNumber(type)) {
    // Integer digits (precision minus scale) and scale must both not shrink. DECIMAL(10,2) to
    // DECIMAL(12,2): 8 to 10 and 2 to 2, so true. DECIMAL(10,2) to DECIMAL(10,3): 8 to 7, so
    // false.
    return p_old && s_old && p_new && s_new && *p_new - *s_new >= *p_old - *s_old && *s_new >= *s_old;
  }
  // Any other type gets no guarantee, so its data are scanned.
  return false;
}

RiskItem GradeCreatedTable(const TablePlan& table) {
  // Uses the plan's first step as the statement, so the plan must hold at least one step.
  return {table.name.Display(), "", StatementText(table, nullptr, table.steps.front()), Grade::kSafe, {"tabela nova"}};
}

RiskItem GradeAddedColumn(const TablePlan& table, const ColumnPlan& column, std::optional<std::int64_t> rows) {
  RiskItem item{table.name.Display(), column.row.Column, MainStatement(table, column), Grade::kSafe, {}};
  Grader grade(item);
  const auto& row = column.row;
  // A nullable column, or one whose type differs from its BaseType form, is graded only as a new
  // column.
  if (row.Nullability != "NOT NULL" || row.Type != BaseType(row.Type)) {
    grade.Add(Grade::kSafe, "coluna nova");
  } else if (!row.Default.empty()) {
    grade.Add(Grade::kSafe, "coluna nova NOT NULL: as linhas existentes recebem o default " + row.Default);
  } else if (!rows) {
    grade.Add(Grade::kWarning, "coluna nova NOT NULL sem default: falhará se a tabela tiver linhas");
  } else if (*rows > 0) {
    grade.Add(Grade::kWillFail, "coluna nova NOT NULL sem default numa tabela com " +
                                    Count(*rows, "linha", "linhas") + ": o SQL Server recusa a alteração");
  } else {
    grade.Add(Grade::kSafe, "coluna nova NOT NULL sem default numa tabela vazia");
  }
  return item;
}

RiskItem GradeAlteredColumn(const TablePlan& table, const ColumnPlan& column, const ColumnFacts& facts,
                            const std::optional<DataFacts>& data) {
  // Starts at kSafe with no reasons; each check below can only raise the grade.
  RiskItem item{table.name.Display(), column.row.Column, MainStatement(table, column), Grade::kSafe, {}};
  Grader grade(item);
  const std::string type = BaseType(column.row.Type);
  Alteration shape;
  shape.type = column.Has(DifferenceKind::kType);
  shape.nullability = column.Has(DifferenceKind::kNullability);
  // Requires the type to stay the same, so VARCHAR to NVARCHAR does not count as variable-length.
  shape.variable_length = IsVariableLength(type) && !shape.type;
  const bool size = column.Has(DifferenceKind::kSize);
  // Without a size difference, not_shorter keeps its default of true.
  if (size) shape.not_shorter = SizeKeepsEveryValue(column);
  GradeDependents(column, facts, shape, grade);
  if (shape.type) GradeType(column, data, grade);
  if (size) GradeSize(column, data, grade);
  if (shape.nullability) GradeNullability(column, data, grade);
  GradeKeptNotNull(column, grade);
  GradeLostDefault(column, grade);
  // Must stay last: it reacts to the grade the other checks left.
  GradeFillBeforeRefusal(column, data, item);
  return item;
}

bool MentionsColumn(const std::string& definition, const std::string& column) {
  // Both sides are encoded to Windows-1252 and uppercased, so "preco" matches "[PRECO]" and
  // "Preco".
  const std::string wanted = text::UpperWindows1252(text::EncodeWindows1252(column));
  const std::string upper = text::UpperWindows1252(text::EncodeWindows1252(definition));
  for (std::size_t i = 0; i < upper.size();) {
    const auto c = static_cast<unsigned char>(upper[i]);
    // Inside brackets, "]]" is an escaped "]": "[A]]B]" yields the name "A]B". An unclosed bracket
    // takes the rest of the text as the name.
    if (c == '[') {
      std::string name;
      std::size_t j = i + 1;
      for (; j < upper.size(); ++j) {
        if (upper[j] == ']') {
          if (j + 1 < upper.size() && upper[j + 1] == ']') {
            name += ']';
            ++j;
            continue;
          }
          break;
        }
        name += upper[j];
      }
      if (name == wanted) return true;
      i = j + 1;
    } else if (c == '\'') {
      // A string literal names no column.
      std::size_t j = i + 1;
      // Stops at a single quote not followed by another; doubled quotes are stepped over two at a
      // time, and an unclosed literal runs to the end.
      while (j < upper.size() && !(upper[j] == '\'' && (j + 1 >= upper.size() || upper[j + 1] != '\''))) {
        j += upper[j] == '\'' ? 2 : 1;
      }
      i = j + 1;
    } else if (IsIdentifierChar(c)) {
      std::size_t j = i;
      while (j < upper.size() && IsIdentifierChar(static_cast<unsigned char>(upper[j]))) ++j;
      // The whole bare token must equal the name, so column "A" does not match "AB" or "A1".
      if (upper.compare(i, j - i, wanted) == 0 && j - i == wanted.size()) return true;
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace vormeta::analysis
