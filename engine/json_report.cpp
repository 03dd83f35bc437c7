#include "json_report.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "script_statements.h"
#include "text_codec.h"

namespace vormeta {
namespace {

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

const char* Kind(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::kType: return "type";
    case DifferenceKind::kSize: return "size";
    case DifferenceKind::kNullability: return "nullability";
    case DifferenceKind::kDefault: return "default";
    case DifferenceKind::kMissingColumn: break;
  }
  return "missing";
}

// The statements of a table or a column, as a JSON array.
template <class Steps, class Text>
std::string Statements(const Steps& steps, const std::string& indent, Text&& text_of) {
  if (steps.empty()) return "[]";
  std::string out = "[";
  bool first = true;
  for (const auto& step : steps) {
    out += (first ? "\n" : ",\n") + indent + "  " + JsonString(text_of(step));
    first = false;
  }
  return out + "\n" + indent + "]";
}

std::string Column(const TablePlan& plan, const ColumnPlan& column) {
  std::string out = "      {\"name\": " + JsonString(column.row.Column) +
                    ", \"change\": " + (column.Added() ? "\"added\"" : "\"altered\"") + ", \"differences\": [";
  bool first = true;
  for (const auto& difference : column.differences) {
    if (difference.kind == DifferenceKind::kMissingColumn) continue;
    out += (first ? "" : ", ") + std::string("{\"kind\": \"") + Kind(difference.kind) +
           "\", \"dictionary\": " + JsonString(difference.dictionary) +
           ", \"catalog\": " + JsonString(difference.catalog) + "}";
    first = false;
  }
  return out + "], \"statements\": " +
         Statements(column.steps, "      ", [&](const Step& step) { return StatementText(plan, &column, step); }) + "}";
}

}  // namespace

std::string JsonString(const std::string& text) {
  const std::string utf8 = text::ValidUtf8(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // C0, DEL and the C1 controls (C2 80..C2 9F) are escaped; the rest goes as it is.
        const bool c1 = u == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (u < 0x20 || u == 0x7F || c1) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c1 ? static_cast<unsigned char>(utf8[++i]) : u);
          out += escaped;
        } else {
          out += c;
        }
      }
    }
  }
  return out + "\"";
}

JsonReport::JsonReport(const std::string& path, std::string server, std::string database, std::string dictionary_path)
    : path_(path) {
  if (path_.empty()) return;
  try {
    file_ = std::make_unique<text::FileAside>(path_);
    Write("{\n  \"format_version\": " + std::to_string(kFormatVersion) + ",\n  \"server\": " +
          JsonString(text::FromLocale(server)) + ",\n  \"database\": " + JsonString(text::FromLocale(database)) +
          ",\n  \"dictionary\": " + JsonString(text::FromLocale(dictionary_path)) +
          ",\n  \"started_at\": " + JsonString(UtcNow()) + ",\n  \"tables\": [");
  } catch (const Failure& failure) {
    write_failure_ = failure;
    file_.reset();
  }
}

void JsonReport::Write(const std::string& text) {
  if (!file_) return;
  try {
    file_->Write(text);
  } catch (const Failure& failure) {
    // The file aside is gone; the rest of the run writes nothing more of it.
    write_failure_ = failure;
    file_.reset();
  }
}

void JsonReport::RunStarted() {
  if (!path_.empty()) text::RemoveEarlierFile(path_);
}

void JsonReport::TableCompared(const TablePlan& plan) {
  if (!file_) return;
  Write((tables_++ ? ",\n" : "\n") + std::string("    {\"schema\": ") + JsonString(plan.name.schema) +
        ", \"name\": " + JsonString(plan.name.table) + ", \"missing\": " + (plan.missing ? "true" : "false"));
  if (plan.missing) {
    Write(", \"statements\": " +
          Statements(plan.steps, "    ", [&](const Step& step) { return StatementText(plan, nullptr, step); }));
  }
  Write(", \"columns\": [");
  // A column at a time: a wide table's text is never held whole.
  bool first = true;
  for (const auto& column : plan.columns) {
    Write((first ? "\n" : ",\n") + Column(plan, column));
    first = false;
  }
  Write(plan.columns.empty() ? "]}" : "\n    ]}");
}

void JsonReport::RunCompleted(const RunSummary& summary) { summary_ = summary; }

void JsonReport::RunInterrupted(const Failure& failure) { failure_ = failure; }

void JsonReport::Finish() {
  if (path_.empty()) return;
  std::string end = tables_ == 0 ? "],\n" : "\n  ],\n";
  if (summary_) {
    end += "  \"summary\": {\"tables_compared\": " + std::to_string(summary_->tables_compared) +
           ", \"tables_missing\": " + std::to_string(summary_->tables_missing) +
           ", \"columns_missing\": " + std::to_string(summary_->columns_missing) +
           ", \"columns_altered\": " + std::to_string(summary_->columns_altered) +
           ", \"statements_written\": " + std::to_string(summary_->statements_written) + "},\n";
  } else {
    end += "  \"summary\": null,\n";
  }
  if (failure_) {
    end += "  \"failure\": {\"number\": " + std::to_string(failure_->Number()) +
           ", \"description\": " + JsonString(failure_->Description()) + "}\n";
  } else {
    end += "  \"failure\": null\n";
  }
  Write(end + "}\n");
  if (file_ && !write_failure_) {
    try {
      file_->Commit();
    } catch (const Failure& failure) {
      write_failure_ = failure;
    }
    file_.reset();
  }
  if (write_failure_) {
    throw Failure(write_failure_->Number(), "O relatório não pôde ser gravado (" + write_failure_->Description() +
                                                "); " + text::RemoveEarlierFile(path_) + ".");
  }
}

}  // namespace vormeta
