#pragma once
// CSV and TSV tables as sample data: the one reading of a table that the named
// commands (vostek train --csv, vostek classify --csv) and vostek-convert share.
//
// The rules: tab-separated when the first line holds more tabs than commas,
// else comma-separated, fields quoted with '"' ("" inside a quoted field is one
// quote, a quoted field may hold line breaks); a byte-order mark is skipped; the
// first line is the header (its names stripped of blanks); blank lines are
// skipped; every row has as many fields as the header. Every column but the
// label column and those dropped is a feature; each feature cell, stripped, is a
// decimal number as the tool reads numbers (sign, digits, fraction, exponent; no
// inf or nan), rounded once to float32, and within its range. A cell that is
// empty, NA, N/A, NaN, null, none or ? (any case) is missing: refused, its row
// dropped, or (mean) kept as NaN with its place marked, for the caller to fill.
// Rows are numbered from 2 (the header is row 1), blank lines not counted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

enum class MissingRule : int32_t { refuse = 0, dropRow = 1, mean = 2 };

struct TableRules {
  std::string label;              // the label column; empty: none (every label is then "")
  std::vector<std::string> drop;  // columns that are no feature
  MissingRule missing = MissingRule::refuse;
  // Faults are looked for chunk by chunk: a cell beyond the float32 range is
  // said after the missing and non-numeric cells of its chunk.
  size_t chunkRows = 8192;
};

struct TableData {
  std::vector<std::string> names;   // the feature columns, in table order
  std::vector<float> values;        // rows x names, row after row; NaN where missing (mean)
  std::vector<uint8_t> missing;     // rows x names: 1 where a cell was missing; empty when none was
  std::vector<std::string> labels;  // each kept row's label, stripped
  std::vector<int64_t> rows;        // each kept row's number (the first row is 2)
  int64_t dropped = 0;              // rows left out for a missing value
};

// Reads the table text (the file's bytes; path names it in errors) by the rules.
// Errors (path: the table, or the column concerned as each says): TableNotText
// (found: the offset of the first byte that is no UTF-8), TableWithoutHeader,
// TableRowWidth (line: the line, found: its fields, wanted: the header's),
// TableColumnUnknown (otherPath: the columns), TableColumnRepeated (found),
// TableDropsLabel, TableWithoutFeatures, TableCellMissing and
// TableCellBeyondRange (line: the row), TableCellNotNumber (otherPath: the cell,
// line: the row), TableEmpty, TableAllDropped.
Result<TableData> readTable(const std::string& text, const std::string& path, const TableRules& rules);

// readTable of the file at path: TableNotRead (errnoValue) when it cannot be read.
Result<TableData> readTableFile(const std::string& path, const TableRules& rules);

// What the two classes of a label column are: the texts that read as one number
// ("1", "1.0", "1e0") are one class, shown as first seen.
struct TableClasses {
  std::string class1;               // the positive class: `positive`, or the second in sorted order
  std::string class2;
  std::vector<int32_t> classOfRow;  // 1 or 2 for each label, in order
};

// Returns the classes of labels: exactly two distinct values, sorted as numbers
// when both are, else as texts. Errors: TableClassCount (found: the count,
// otherPath: the values, at most six), TablePositiveUnknown (path: positive,
// otherPath: the two values).
Result<TableClasses> tableClasses(const std::vector<std::string>& labels, const std::string* positive);
