/*
 * Turns the bytes of a CSV or TSV table into float32 features with one label per kept row, and
 * groups such labels into two classes. readTable checks the encoding, picks the delimiter,
 * resolves the header's columns, then takes one record at a time from RecordReader through the
 * cell checks into TableData. The first fault ends the read with an Error, except that a number
 * beyond float32 waits for the end of its chunk. tableClasses works on label texts alone, so it
 * can take the labels that readTable returns.
 */
#include "data/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <variant>

#include "data/text_file.h"

namespace {

// The path slot also carries a column name when the fault concerns a column rather than the whole
// table.
Error tableError(ErrorKind kind, const std::string& path) {
  Error error = errorOf(kind);
  error.path = path;
  return error;
}

// Returns the offset of the first byte that is no part of UTF-8 text, or npos.
size_t firstNonUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The count of leading one bits gives the number of bytes that follow: 0xC3 >> 5 is 0x6, so
    // one more. A stray continuation byte (0x80 to 0xBF) matches none of the patterns and is the
    // fault itself.
    size_t extra = 0;
    if ((c >> 5) == 0x6) {
      extra = 1;
    } else if ((c >> 4) == 0xe) {
      extra = 2;
    } else if ((c >> 3) == 0x1e) {
      extra = 3;
    } else {
      return i;
    }
    // 0xC0 and 0xC1 could only encode ASCII in two bytes. The length test refuses a sequence cut
    // off by the end of the text and keeps the reads of s[i + k] below in bounds.
    if (c == 0xc0 || c == 0xc1 || c > 0xf4 || i + extra >= n) return i;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return i;
    }
    // Overlong three- and four-byte forms, surrogates and code points beyond U+10FFFF.
    if (extra == 2 && ((c == 0xe0 && s[i + 1] < 0xa0) || (c == 0xed && s[i + 1] >= 0xa0))) return i;
    if (extra == 3 && ((c == 0xf0 && s[i + 1] < 0x90) || (c == 0xf4 && s[i + 1] >= 0x90))) return i;
    i += extra + 1;
  }
  return std::string::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string stripped(const std::string& text) {
  size_t a = 0;
  size_t b = text.size();
  while (a < b && isBlank(text[a])) ++a;
  while (b > a && isBlank(text[b - 1])) --b;
  return text.substr(a, b - a);
}

// Expects a cell already stripped and matches it whole, so "nano" is not missing. Since "nan"
// counts as missing here, it never reaches the number check in rowFault.
bool isMissing(const std::string& cell) {
  std::string lower = cell;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "na" || lower == "n/a" || lower == "nan" || lower == "null" || lower == "none" ||
         lower == "?";
}

// The tool's number grammar, whole: sign, digits with an optional fraction (or a
// point and digits), an optional exponent.
bool isToolNumber(const std::string& t) {
  size_t i = 0;
  const size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
  // fail.
  size_t digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exponent;
    // An exponent mark without digits refuses the whole text, where the prefix scan of
    // number_scan.h would read "1e" as 1.
    if (exponent == 0) return false;
  }
  // Nothing may follow the number: "12kg" fails here, so the later strtof never converts just the
  // front of a cell.
  return i == n;
}

// One record of the table: its fields and the line it ended on.
struct Record {
  std::vector<std::string> fields;
  int64_t line = 0;
};

// Splits records as a CSV reader of the common dialect does: '"' quotes, ""
// inside quotes is one quote, text after a closing quote joins the field, a
// record ends at a line break outside quotes (CR, LF or CR LF).
class RecordReader {
 public:
  RecordReader(const std::string& text, size_t start, char delimiter)
      : text_(text), at_(start), delimiter_(delimiter) {}

  // Returns false only when no text is left. An empty line gives true with no fields, which
  // callers must tell apart from the end.
  bool next(Record& record) {
    record.fields.clear();
    if (at_ >= text_.size()) return false;
    std::string field;
    bool quoted = false;
    bool wasQuoted = false;
    // Set by the first character outside a line break, the delimiter included: the line "," gives
    // two empty fields and an empty line gives none.
    bool any = false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (quoted) {
        if (c == '"') {
          if (at_ < text_.size() && text_[at_] == '"') {
            field.push_back('"');
            ++at_;
          } else {
            quoted = false;
          }
        } else {
          // Line breaks inside quotes stay in the field but still advance the line count. The CR
          // of a CR LF is passed over so that the pair counts once, at its LF.
          if (c == '\n' || (c == '\r' && (at_ >= text_.size() || text_[at_] != '\n'))) ++line_;
          field.push_back(c);
        }
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') ++at_;
        ++line_;
        if (any || !field.empty() || wasQuoted) record.fields.push_back(field);
        record.line = line_;
        return true;
      }
      any = true;
      if (c == delimiter_) {
        record.fields.push_back(field);
        field.clear();
        wasQuoted = false;
      } else if (c == '"' && field.empty() && !wasQuoted) {
        // A quote opens only at the very start of a field: a"b keeps its quote as text, and "a"b
        // becomes ab.
        quoted = true;
        wasQuoted = true;
      } else {
        field.push_back(c);
      }
    }
    // The last record may end without a line break. When the text does end with one, the next call
    // finds nothing left and adds no record.
    ++line_;
    if (any || !field.empty() || wasQuoted) record.fields.push_back(field);
    record.line = line_;
    return true;
  }

 private:
  // Held by reference, so the text must outlive the reader.
  const std::string& text_;
  size_t at_;
  char delimiter_;
  int64_t line_ = 0;
};

// Also true for a record of delimiters only, such as ",,". readTable skips such a row before the
// width check, without numbering it or counting it as dropped.
bool blankRecord(const Record& record) {
  for (const std::string& f : record.fields) {
    if (!stripped(f).empty()) return false;
  }
  return true;
}

struct Cell {
  size_t column;  // feature index
  std::string text;
};

// The first fault of a row, in column order: a missing cell (under refuse) or a cell that is no number.
MaybeError rowFault(const std::vector<std::string>& names, const std::vector<std::string>& cells, int64_t row,
                    MissingRule rule) {
  for (size_t c = 0; c < cells.size(); ++c) {
    if (isMissing(cells[c])) {
      // The remaining cells are still checked, so a row that dropRow would leave out can
      // nevertheless be refused for a cell such as "abc".
      if (rule != MissingRule::refuse) continue;
      Error error = tableError(ErrorKind::TableCellMissing, names[c]);
      error.line = row;
      return error;
    }
    if (!isToolNumber(cells[c])) {
      Error error = tableError(ErrorKind::TableCellNotNumber, names[c]);
      error.otherPath = cells[c];
      error.line = row;
      return error;
    }
  }
  return std::nullopt;
}

// Python's float() of a label, for telling labels of one number apart: blanks
// around, a sign, digits with single underscores between them, a fraction, an
// exponent, or inf, infinity and nan in any case. nullopt for anything else (and NaN).
std::optional<double> labelNumber(const std::string& given) {
  const std::string t = stripped(given);
  std::string plain;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // Underscores must stand between two digits: "1_000" reads as 1000, while "_1", "1_" and
      // "1__0" are no numbers.
      if (i == 0 || i + 1 >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i - 1])) ||
          !std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
        return std::nullopt;
      }
      continue;
    }
    plain.push_back(t[i]);
  }
  std::string lower = plain;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string unsigned_ = !lower.empty() && (lower[0] == '+' || lower[0] == '-') ? lower.substr(1) : lower;
  if (unsigned_ == "inf" || unsigned_ == "infinity") {
    return lower[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // NaN never equals itself, so as a number each such label would open a new class; as text, equal
  // labels stay together.
  if (unsigned_ == "nan") return std::nullopt;
  if (!isToolNumber(plain)) return std::nullopt;
  return std::strtod(plain.c_str(), nullptr);
}

}  // namespace

Result<TableData> readTable(const std::string& text, const std::string& path, const TableRules& rules) {
  const size_t bad = firstNonUtf8(text);
  if (bad != std::string::npos) {
    Error error = tableError(ErrorKind::TableNotText, path);
    error.found = static_cast<int64_t>(bad);
    return error;
  }
  const size_t start = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  const size_t firstEnd = text.find_first_of("\r\n", start);
  const std::string first = text.substr(start, firstEnd == std::string::npos ? std::string::npos : firstEnd - start);
  // Counts the raw first line, quoted parts included. A tie goes to the comma, which also covers a
  // table of one column.
  const char delimiter = std::count(first.begin(), first.end(), '\t') > std::count(first.begin(), first.end(), ',')
                             ? '\t'
                             : ',';
  RecordReader reader(text, start, delimiter);
  Record record;
  std::vector<std::string> header;
  if (reader.next(record)) {
    for (const std::string& name : record.fields) header.push_back(stripped(name));
  }
  // Also true for an empty header, so an empty text and an empty first line both end here.
  if (std::all_of(header.begin(), header.end(), [](const std::string& h) { return h.empty(); })) {
    return tableError(ErrorKind::TableWithoutHeader, path);
  }
  const bool labelled = !rules.label.empty();
  std::vector<std::string> asked;
  // The label goes first so that its fault is reported before that of a dropped column. Names are
  // compared exactly with the stripped header names.
  if (labelled) asked.push_back(rules.label);
  asked.insert(asked.end(), rules.drop.begin(), rules.drop.end());
  for (const std::string& column : asked) {
    // Only the columns asked for must be unique; features that share a name are all kept.
    const auto count = std::count(header.begin(), header.end(), column);
    if (count == 0) {
      Error error = tableError(ErrorKind::TableColumnUnknown, column);
      for (const std::string& h : header) error.otherPath += (error.otherPath.empty() ? "" : ", ") + h;
      return error;
    }
    if (count > 1) {
      Error error = tableError(ErrorKind::TableColumnRepeated, column);
      error.found = count;
      return error;
    }
  }
  if (labelled && std::find(rules.drop.begin(), rules.drop.end(), rules.label) != rules.drop.end()) {
    return tableError(ErrorKind::TableDropsLabel, rules.label);
  }
  // Without a label column this is header.size(), an index the loop below never reaches, so no
  // column is taken for the label.
  const size_t labelColumn =
      labelled ? static_cast<size_t>(std::find(header.begin(), header.end(), rules.label) - header.begin())
               : header.size();
  // Maps each feature to its place in the record. With header id,x,y,class, label class and id
  // dropped, kept is {1, 2} and width is 2.
  std::vector<size_t> kept;
  TableData table;
  for (size_t i = 0; i < header.size(); ++i) {
    if (i == labelColumn || std::find(rules.drop.begin(), rules.drop.end(), header[i]) != rules.drop.end()) continue;
    kept.push_back(i);
    table.names.push_back(header[i]);
  }
  if (kept.empty()) return tableError(ErrorKind::TableWithoutFeatures, rules.label);
  const size_t width = kept.size();

  bool anyMissing = false;
  int64_t row = 2;
  // Out-of-range cells wait for the end of their chunk.
  std::optional<Error> beyond;
  size_t inChunk = 0;
  std::vector<std::string> cells(width);
  while (reader.next(record)) {
    if (record.fields.empty() || blankRecord(record)) continue;
    if (record.fields.size() != header.size()) {
      Error error = tableError(ErrorKind::TableRowWidth, path);
      error.line = record.line;  // counted from the header's, line 1
      error.found = static_cast<int64_t>(record.fields.size());
      error.wanted = static_cast<int64_t>(header.size());
      return error;
    }
    // Numbered before any row is dropped, so kept rows retain their place in the table: if row 3
    // of 2 to 4 is dropped, table.rows holds 2 and 4.
    const int64_t thisRow = row++;
    const std::string label = labelled ? stripped(record.fields[labelColumn]) : std::string();
    for (size_t c = 0; c < width; ++c) cells[c] = stripped(record.fields[kept[c]]);
    const bool labelMissing = labelled && isMissing(label);
    if (labelMissing && rules.missing == MissingRule::refuse) {
      Error error = tableError(ErrorKind::TableCellMissing, rules.label);
      error.line = thisRow;
      return error;
    }
    if (MaybeError fault = rowFault(table.names, cells, thisRow, rules.missing)) return *fault;
    bool rowMissing = false;
    for (const std::string& cell : cells) rowMissing = rowMissing || isMissing(cell);
    // A missing label drops the row under mean as well, since only features can be filled in
    // later.
    if (labelMissing || (rowMissing && rules.missing == MissingRule::dropRow)) {
      ++table.dropped;
    } else {
      table.labels.push_back(label);
      table.rows.push_back(thisRow);
      for (size_t c = 0; c < width; ++c) {
        float value = std::numeric_limits<float>::quiet_NaN();
        const bool absent = isMissing(cells[c]);
        if (!absent) {
          value = std::strtof(cells[c].c_str(), nullptr);
          // A cell such as "1e39" fits the number grammar but becomes infinite in float32. Only
          // the first is remembered, and cells of dropped rows are never converted.
          if (!std::isfinite(value) && !beyond) {
            Error error = tableError(ErrorKind::TableCellBeyondRange, table.names[c]);
            error.line = thisRow;
            beyond = error;
          }
        }
        table.values.push_back(value);
        table.missing.push_back(absent ? 1 : 0);
        anyMissing = anyMissing || absent;
      }
    }
    // Dropped rows count towards the chunk too. With 8192 rows a chunk, "1e39" in row 5 yields to
    // "abc" in row 100, but is reported before "abc" in row 9000, which lies in the next chunk.
    if (++inChunk == rules.chunkRows) {
      if (beyond) return *beyond;
      inChunk = 0;
    }
  }
  // The last chunk is usually not full, so its waiting fault is returned here.
  if (beyond) return *beyond;
  // labels gets one entry for each kept row, "" when there is no label column, so it serves as the
  // row count.
  if (table.labels.empty()) {
    return tableError(table.dropped == 0 ? ErrorKind::TableEmpty : ErrorKind::TableAllDropped, path);
  }
  if (!anyMissing) table.missing.clear();
  return table;
}

Result<TableData> readTableFile(const std::string& path, const TableRules& rules) {
  const Result<std::string> text = readTextFile(path);
  if (!text) {
    Error error = tableError(ErrorKind::TableNotRead, path);
    error.errnoValue = text.error().errnoValue;
    return error;
  }
  return readTable(*text, path, rules);
}

Result<TableClasses> tableClasses(const std::vector<std::string>& labels, const std::string* positive) {
  // A class is its number when the label reads as one, else its text.
  using Key = std::variant<double, std::string>;
  // A number and a text never compare equal, so "1" and "1.0" share a class while "1" and "one" do
  // not.
  auto keyOf = [](const std::string& text) -> Key {
    if (std::optional<double> number = labelNumber(text)) return *number;
    return text;
  };
  std::vector<std::pair<Key, std::string>> shown;  // in order of first sight
  std::vector<size_t> classIndex;
  classIndex.reserve(labels.size());
  for (const std::string& label : labels) {
    const Key key = keyOf(label);
    size_t k = 0;
    while (k < shown.size() && shown[k].first != key) ++k;
    if (k == shown.size()) {
      shown.emplace_back(key, label);
      // The error lists at most six values, so the seventh ends the search and found never exceeds
      // 7. classIndex is then incomplete, but the class count check returns before it is used.
      if (shown.size() > 6) break;  // more than two: said at once
    }
    classIndex.push_back(k);
  }
  if (shown.size() != 2) {
    std::vector<std::string> texts;
    for (const auto& s : shown) texts.push_back(s.second);
    std::sort(texts.begin(), texts.end());
    Error error = errorOf(ErrorKind::TableClassCount);
    error.found = static_cast<int64_t>(shown.size());
    for (size_t i = 0; i < texts.size() && i < 6; ++i) error.otherPath += (i ? "\n" : "") + texts[i];
    return error;
  }
  std::vector<size_t> order{0, 1};
  const bool numbers = std::holds_alternative<double>(shown[0].first) && std::holds_alternative<double>(shown[1].first);
  // Numeric order matters for labels such as "9" and "10": as numbers 10 comes second and becomes
  // class 1, whereas as texts "9" would.
  const bool swap = numbers ? std::get<double>(shown[1].first) < std::get<double>(shown[0].first)
                            : shown[1].second < shown[0].second;
  if (swap) std::swap(order[0], order[1]);
  size_t one = order[1];  // class 1: the second in sorted order
  if (positive != nullptr) {
    // Goes through the same key as the labels, so "1.0" selects a class first seen as "1".
    const Key chosen = keyOf(*positive);
    if (chosen == shown[0].first) {
      one = 0;
    } else if (chosen == shown[1].first) {
      one = 1;
    } else {
      Error error = errorOf(ErrorKind::TablePositiveUnknown);
      error.path = *positive;
      error.otherPath = shown[order[0]].second + "\n" + shown[order[1]].second;
      return error;
    }
  }
  TableClasses classes;
  classes.class1 = shown[one].second;
  // one is 0 or 1, so 1 - one is the other class.
  classes.class2 = shown[1 - one].second;
  for (size_t k : classIndex) classes.classOfRow.push_back(k == one ? 1 : 2);
  return classes;
}
