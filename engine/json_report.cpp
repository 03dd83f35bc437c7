#include "json_report.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "script_statements.h"
#include "text_file.h"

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

std::string Strings(const std::vector<std::string>& values, const std::string& indent) {
  if (values.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ",\n" : "\n") + indent + "  " + JsonString(values[i]);
  return out + "\n" + indent + "]";
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

JsonReport::JsonReport(std::string server, std::string database, std::string dictionary_path)
    : server_(std::move(server)),
      database_(std::move(database)),
      dictionary_path_(std::move(dictionary_path)),
      started_at_(UtcNow()) {}

void JsonReport::TableCompared(const TablePlan& plan) {
  Table table{plan.name, plan.missing, {}, {}};
  for (const auto& step : plan.steps) table.statements.push_back(StatementText(plan, nullptr, step));
  for (const auto& c : plan.columns) {
    Column column{c.row.Column, c.Added(), {}, {}};
    for (const auto& d : c.differences) {
      if (d.kind != DifferenceKind::kMissingColumn) column.differences.push_back(d);
    }
    for (const auto& step : c.steps) column.statements.push_back(StatementText(plan, &c, step));
    table.columns.push_back(std::move(column));
  }
  tables_.push_back(std::move(table));
}

void JsonReport::RunCompleted(const RunSummary& summary) { summary_ = summary; }

void JsonReport::RunInterrupted(const Failure& failure) { failure_ = failure; }

std::string JsonReport::Text() const {
  std::string out = "{\n  \"format_version\": " + std::to_string(kFormatVersion) + ",\n";
  out += "  \"server\": " + JsonString(server_) + ",\n";
  out += "  \"database\": " + JsonString(database_) + ",\n";
  out += "  \"dictionary\": " + JsonString(dictionary_path_) + ",\n";
  out += "  \"started_at\": " + JsonString(started_at_) + ",\n";
  out += "  \"tables\": [";
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    const Table& table = tables_[t];
    out += (t ? ",\n" : "\n") + std::string("    {\"schema\": ") + JsonString(table.name.schema) +
           ", \"name\": " + JsonString(table.name.table) + ", \"missing\": " + (table.missing ? "true" : "false");
    if (table.missing) out += ", \"statements\": " + Strings(table.statements, "    ");
    out += ", \"columns\": [";
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const Column& column = table.columns[c];
      out += (c ? ",\n" : "\n") + std::string("      {\"name\": ") + JsonString(column.name) +
             ", \"change\": " + (column.added ? "\"added\"" : "\"altered\"") + ", \"differences\": [";
      for (std::size_t d = 0; d < column.differences.size(); ++d) {
        const Difference& difference = column.differences[d];
        out += (d ? ", " : "") + std::string("{\"kind\": \"") + Kind(difference.kind) +
               "\", \"dictionary\": " + JsonString(difference.dictionary) +
               ", \"catalog\": " + JsonString(difference.catalog) + "}";
      }
      out += "], \"statements\": " + Strings(column.statements, "      ") + "}";
    }
    out += table.columns.empty() ? "]}" : "\n    ]}";
  }
  out += tables_.empty() ? "],\n" : "\n  ],\n";
  if (summary_) {
    out += "  \"summary\": {\"tables_compared\": " + std::to_string(summary_->tables_compared) +
           ", \"tables_missing\": " + std::to_string(summary_->tables_missing) +
           ", \"columns_missing\": " + std::to_string(summary_->columns_missing) +
           ", \"columns_altered\": " + std::to_string(summary_->columns_altered) +
           ", \"statements_written\": " + std::to_string(summary_->statements_written) + "},\n";
  } else {
    out += "  \"summary\": null,\n";
  }
  if (failure_) {
    out += "  \"failure\": {\"number\": " + std::to_string(failure_->Number()) +
           ", \"description\": " + JsonString(failure_->Description()) + "}\n";
  } else {
    out += "  \"failure\": null\n";
  }
  return out + "}\n";
}

void JsonReport::Write(const std::string& path) const {
  const std::string text = Text();
  std::FILE* file = text::OpenFile(path, "wb");
  const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if ((file != nullptr && std::fclose(file) != 0) || !written) {
    throw Failure(failure_number::kFileAccess, "Não foi possível gravar o relatório " + path + ".");
  }
}

}  // namespace vormeta
