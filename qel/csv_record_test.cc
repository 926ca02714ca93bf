// The values of a CSV record: records that quote nothing are split on their
// separators alone, the rest value by value; both read alike, and the
// values of the record before are not left behind.
#include "qel/csv_record.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(CsvRecordTest, SplitsIntoItsValues) {
  struct Case {
    const char* text;
    char separator;
    CsvStatus status;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"", ',', CsvStatus::kComplete, {""}},
      {"a,b,", ',', CsvStatus::kComplete, {"a", "b", ""}},
      {",,", ',', CsvStatus::kComplete, {"", "", ""}},
      {"2001;Brin;a,b", ';', CsvStatus::kComplete, {"2001", "Brin", "a,b"}},
      {"x\ty", '\t', CsvStatus::kComplete, {"x", "y"}},
      {"\"O, Brien\",\"say \"\"hi\"\"\",", ',', CsvStatus::kComplete, {"O, Brien", "say \"hi\"", ""}},
      {"a,\"b\nc\"", ',', CsvStatus::kComplete, {"a", "b\nc"}},
      {"a,\"open", ',', CsvStatus::kOpenQuote, {"a", ""}},
      {"a,b\"c", ',', CsvStatus::kStrayQuote, {"a", ""}},
      {"\"a\"b", ',', CsvStatus::kAfterQuote, {"a"}},
  };
  // One vector for every case, as the reader keeps one: a record of fewer
  // values after one of more must not keep the others.
  std::vector<std::string> values = {"left", "over", "from", "before", "!"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCsvRecord(c.text, values, c.separator), c.status);
    EXPECT_EQ(values, c.values);
  }
  EXPECT_EQ(ParseCsvRecord(std::string_view("a\0b", 3), values), CsvStatus::kNulByte);
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace qel
