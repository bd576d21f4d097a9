// Tables: the CSV and TSV rules the named commands and vostek-convert share.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/table_file.h"

namespace {

// Every case here is read with y as the label column and "t.csv" as the name. Unless a test says
// otherwise, no column is dropped and a missing cell is refused.
Result<TableData> read(const std::string& text, MissingRule missing = MissingRule::refuse,
                       std::vector<std::string> drop = {}) {
  TableRules rules;
  rules.label = "y";
  rules.drop = std::move(drop);
  rules.missing = missing;
  return readTable(text, "t.csv", rules);
}

// Values come out row by row without the label column: the rows "x,1,2" and "z,3,-.5" give {1, 2,
// 3, -0.5} and the labels x and z. A doubled quote inside a quoted field stands for one quote, and
// a line break there belongs to the field.
TEST(TableFile, ReadsQuotedFieldsTabsMarksAndLineBreaks) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    std::vector<float> values;
    std::vector<std::string> labels;
  } cases[] = {
      {"plain", "y,a,b\nx,1,2\nz,3,-.5\n", {"a", "b"}, {1, 2, 3, -0.5f}, {"x", "z"}},
      {"CR LF, blank lines, blanks around", "y , a\r\n\r\n x ,  1e1 \r\n  \r\nz,2\r\n", {"a"}, {10, 2}, {"x", "z"}},
      {"quotes", "y,a\n\"x, \"\"q\"\"\",1\n\"multi\nline\",2\n", {"a"}, {1, 2}, {"x, \"q\"", "multi\nline"}},
      {"tabs win over commas", "y\ta,b\tc\nx\t1\t2\n", {"a,b", "c"}, {1, 2}, {"x"}},
      {"byte-order mark, no last line break", "\xef\xbb\xbfy,a\nx,0.1", {"a"}, {0.1f}, {"x"}},
  };
  for (const Case& c : cases) {
    const Result<TableData> table = read(c.text);
    ASSERT_TRUE(table) << c.what;
    EXPECT_EQ(table->names, c.names) << c.what;
    EXPECT_EQ(table->values, c.values) << c.what;
    EXPECT_EQ(table->labels, c.labels) << c.what;
  }
}

TEST(TableFile, SaysWhereATableIsWrong) {
  struct Case {
    const char* what;
    std::string text;
    ErrorKind kind;
    int64_t line;
    // Last and with a default, so that a case can leave it out; the case that loses its only row
    // sets dropRow.
    MissingRule missing = MissingRule::refuse;
  } cases[] = {
      {"no header", "\n\n", ErrorKind::TableWithoutHeader, 0},
      {"short row (its line counts blank lines)", "y,a\nx,1\n\nz\n", ErrorKind::TableRowWidth, 4},
      {"missing cell (rows count no blank line)", "y,a\nx,1\n\nz,NA\n", ErrorKind::TableCellMissing, 3},
      {"a field too many", "y,a\nx,1,\n", ErrorKind::TableRowWidth, 2},
      {"inf is no number", "y,a\nx,inf\n", ErrorKind::TableCellNotNumber, 2},
      {"beyond float32", "y,a\nx,1e39\n", ErrorKind::TableCellBeyondRange, 2},
      {"a fault of the chunk before a range", "y,a\nx,1e39\nz,?\n", ErrorKind::TableCellMissing, 3},
      {"no feature", "y\nx\n", ErrorKind::TableWithoutFeatures, 0},
      {"no rows", "y,a\n", ErrorKind::TableEmpty, 0},
      {"every row dropped", "y,a\nx,\n", ErrorKind::TableAllDropped, 0, MissingRule::dropRow},
      {"not UTF-8", "y,a\n\xe9,1\n", ErrorKind::TableNotText, 0},
  };
  for (const Case& c : cases) {
    const Result<TableData> table = read(c.text, c.missing);
    ASSERT_FALSE(table) << c.what;
    EXPECT_EQ(table.error().kind, c.kind) << c.what;
    EXPECT_EQ(table.error().line, c.line) << c.what;
  }
}

// Row 1 lacks b and row 3 lacks its label. dropRow removes both and leaves z; mean keeps row 1 but
// still loses row 3, since a label has no mean.
TEST(TableFile, MissingRulesAndDroppedColumns) {
  const std::string text = "id,y,a,b\n1,x,1,\n2,z,2,3\n3,?,4,5\n";
  const Result<TableData> dropped = read(text, MissingRule::dropRow, {"id"});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dropped->labels, std::vector<std::string>{"z"});
  EXPECT_EQ(dropped->dropped, 2);
  const Result<TableData> kept = read(text, MissingRule::mean, {"id"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->labels, (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(kept->missing, (std::vector<uint8_t>{0, 1, 0, 0}));
  // The gap is still NaN after reading, with its place marked in missing; the mean is not filled
  // in here.
  EXPECT_TRUE(std::isnan(kept->values[1]));
  EXPECT_EQ(read(text, MissingRule::refuse, {"y"}).error().kind, ErrorKind::TableDropsLabel);
  // Column names are matched by case, so "ID" does not find "id".
  EXPECT_EQ(read(text, MissingRule::refuse, {"ID"}).error().kind, ErrorKind::TableColumnUnknown);
}

TEST(TableFile, ClassesOfALabelColumn) {
  const std::string one = "1";
  // Labels that are numbers are compared by value: "1", "1.0" and "1e0" make one class. A null
  // second argument leaves the choice of class1 to tableClasses.
  const Result<TableClasses> numbers = tableClasses({"1", "0", "1.0", "1e0", "0.0"}, nullptr);
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->class1, "1");
  EXPECT_EQ(numbers->class2, "0");
  EXPECT_EQ(numbers->classOfRow, (std::vector<int32_t>{1, 2, 1, 1, 2}));
  const Result<TableClasses> texts = tableClasses({"M", "B"}, nullptr);
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->class1, "M");
  const std::string positive = "2.0";
  const Result<TableClasses> chosen = tableClasses({"2", "10", "2.00"}, &positive);
  ASSERT_TRUE(chosen);
  // The chosen "2.0" matches by value, but the class keeps the column's spelling "2".
  EXPECT_EQ(chosen->class1, "2");
  EXPECT_EQ(chosen->classOfRow, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(tableClasses({"a", "b", "c"}, nullptr).error().found, 3);
  EXPECT_EQ(tableClasses({"a", "b"}, &one).error().kind, ErrorKind::TablePositiveUnknown);
}

}  // namespace
