// Telling a spreadsheet's CSV file from DOS text before it is imported as
// DOS text, and what an import does when it is told.
#include <gtest/gtest.h>

#include "qel/test_support.h"
#include "qel/text_file_endpoint.h"

namespace qel {
namespace {

using qel::testing::TempDir;
using qel::testing::WriteHostFile;

TEST(LooksLikeCsvTest, SpreadsheetFilesAreToldFromDosText) {
  struct Case {
    const char* content;
    bool csv;
  };
  const Case cases[] = {
      {"Chart Number,Last Name\r\n2001,Quorvale\r\n2002,Brin\r\n", true},
      {"\xEF\xBB\xBF"
       "Chart Number;Last Name\n2001;Quorvale\n",
       true},  // mark, semicolons, LF
      {"Chart Number\tSurname\n2001\tQuorvale\n", true},
      {"Chart Number,Last Name\r\n", true},  // the header alone
      {"\"2001\",\"Quorvale\"\r\n", false},  // DOS text
      {"Chart Number,Last Name\r\n2001,\"O, Brien\"\r\n",
       false},                                                 // a quote: left to the DOS reader
      {"2001,Quorvale\r\n2002,Brin\r\n", false},               // no header line
      {"Chart Number,Last Name\r\n2001 Quorvale\r\n", false},  // a line of another shape
      {"just words\r\n", false},
      {"", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteHostFile(dir / "in.txt", c.content);
    EXPECT_EQ(LooksLikeCsv(dir / "in.txt"), c.csv) << c.content;
  }
  EXPECT_FALSE(LooksLikeCsv(dir / "missing.txt"));
}

}  // namespace
}  // namespace qel
