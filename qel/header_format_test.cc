// Formats from a CSV file's header line, and the import that skips that line.
#include "qel/header_format.h"

#include <gtest/gtest.h>

#include "qel/test_support.h"

namespace qel {
namespace {

using qel::testing::TempDir;
using qel::testing::WriteHostFile;

// Ids follow the order of the Append calls and start at 1: Chart Number is 1, Last Name 2, First
// Name 3, Birth Date 4. The expected field lists below rely on this order.
exchange::FieldNameList Catalogue() {
  exchange::FieldNameList names;
  for (const char* name : {"Chart Number", "Last Name", "First Name", "Birth Date", "Zip Code",
                           "Home Phone", "Social Security #"})
    names.Append(name);
  return names;
}

TEST(HeaderFormatTest, HeadingsNameFieldsByNameOrCommonName) {
  const exchange::FieldNameList names = Catalogue();
  struct Case {
    const char* heading;
    const char* field;  // "" = none: the blank field
  };
  const Case cases[] = {
      {"Chart Number", "Chart Number"},
      {"  chart_NUMBER ", "Chart Number"},
      {"chartnumber", "Chart Number"},
      {"Chart No", "Chart Number"},
      {"Chart No.", "Chart Number"},
      {"Chart #", "Chart Number"},
      {"Surname", "Last Name"},
      {"Forename", "First Name"},
      {"Given Name", "First Name"},
      {"DOB", "Birth Date"},
      {"Date of Birth", "Birth Date"},
      {"Zip", "Zip Code"},
      {"Postcode", "Zip Code"},
      {"Phone", "Home Phone"},
      {"SSN", "Social Security #"},
      {"Notes", ""},
      {"", ""},
      {"Chart", ""},  // no guessing beyond the list
  };
  for (const Case& c : cases) {
    const uint16_t id = FieldOfHeading(c.heading, names);
    // Id 0 is turned into "" before the name is looked up, so that a heading without a field
    // compares equal to the empty name in its case.
    EXPECT_EQ(id == 0 ? "" : std::string(names.At(id)), c.field) << c.heading;
  }
}

TEST(HeaderFormatTest, FormatFromTheFirstLineListsWhatIsLeftOut) {
  TempDir dir;
  const exchange::FieldNameList names = Catalogue();
  // The file starts with a UTF-8 byte order mark, which must not become part of the first heading,
  // or "Chart Number" would not be found. One heading is quoted.
  WriteHostFile(dir / "sheet.csv",
                "\xEF\xBB\xBF"
                "Chart Number,Surname,Notes,DOB,\"Given Name\",Colour\r\n"
                "2001,Quorvale,x,1950-02-01,Mary,red\r\n");
  const HeaderFormat made = FormatFromHeader(dir / "sheet.csv", CsvEncoding::kDetect, names);
  EXPECT_EQ(made.problem, "");
  // Surname, DOB and Given Name reach 2, 4 and 3 through aliases; Notes and Colour stay as 0, in
  // columns 3 and 6.
  EXPECT_EQ(made.fields, (FormatFieldList{1, 2, 0, 4, 3, 0}));
  EXPECT_EQ(made.unmatched, (std::vector<std::string>{"column 3 (Notes)", "column 6 (Colour)"}));

  // The import of that file with that format starts at the data line.
  TextFileEndpoint text(dir / "sheet.csv");
  text.SetKind(TextKind::kCsv);
  // With field names set, the first record is the data line. FormatFromHeader sets none and so
  // gets the header itself as its first record.
  text.SetFieldNames(FormatColumnNames(&names, made.fields));
  ASSERT_TRUE(text.Begin(true));
  ASSERT_TRUE(text.NextRecord());
  EXPECT_EQ(text.RecordValues().at(0), "2001");
  text.Finish();

  struct Bad {
    const char* content;  // nullptr = no file
    const char* problem;
  };
  for (const Bad& bad :
       {Bad{nullptr, "it cannot be read"}, Bad{"", "it holds no header line"},
        Bad{"Colour,Size\r\n1,2\r\n", "its first line names no field of the conversion type"}}) {
    const std::string path = dir / "bad.csv";
    // The path is shared by the cases, so a file left by an earlier one must go before the
    // missing-file case is tried.
    std::filesystem::remove(path);
    if (bad.content) WriteHostFile(path, bad.content);
    const HeaderFormat none = FormatFromHeader(path, CsvEncoding::kDetect, names);
    EXPECT_EQ(none.problem, bad.problem);
    EXPECT_TRUE(none.fields.empty());
  }
}

}  // namespace
}  // namespace qel
