"""Checks a vormeta-compare report: it validates against the schema, and its
statements, in order, are those of the update script.

    check_report.py SCHEMA REPORT SCRIPT

Exit 0 when both hold; otherwise 1, with what differs on stderr."""
import json
import sys

import jsonschema


def report_statements(report):
    for table in report["tables"]:
        yield from table.get("statements", [])
        for column in table["columns"]:
            yield from column["statements"]


def script_statements(path):
    try:
        with open(path, "rb") as script:
            text = script.read().decode("cp1252")
    except FileNotFoundError:  # a run that failed before it began
        return []
    # Each statement is followed by a line "GO"; the file ends after one.
    return [s for s in text.split("\r\nGO\r\n") if s]


def main(schema_path, report_path, script_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    # Strictly UTF-8: a byte that is not fails here, whatever a lenient reader would make of it.
    with open(report_path, "rb") as f:
        try:
            report = json.loads(f.read().decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, ValueError) as error:
            print("report is not UTF-8 JSON: %s" % error, file=sys.stderr)
            return 1
    try:
        jsonschema.validate(report, schema)
    except jsonschema.ValidationError as error:
        print("report does not validate: %s" % error.message, file=sys.stderr)
        return 1
    reported, written = list(report_statements(report)), script_statements(script_path)
    if reported != written:
        for i, (a, b) in enumerate(zip(reported, written)):
            if a != b:
                print("statement %d differs:\n  report: %r\n  script: %r" % (i + 1, a, b), file=sys.stderr)
                break
        print("report has %d statements, script %d" % (len(reported), len(written)), file=sys.stderr)
        return 1
    summary = report["summary"]
    if summary is not None and summary["statements_written"] != len(written):
        print("summary says %d statements" % summary["statements_written"], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
