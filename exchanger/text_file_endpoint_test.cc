#include "exchanger/text_file_endpoint.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchanger/test_support.h"
#include "platform/dos/fault.h"
#include "util/text.h"

namespace exchanger {
namespace {

using exchanger::testing::ReadHostFile;
using exchanger::testing::TempDir;
using exchanger::testing::WriteHostFile;
namespace dos = platform::dos;
using Records = std::vector<std::vector<std::string>>;

// Every record of a file, asking for `fields` values per line.
Records ReadAll(const std::string& path, int fields) {
  TextFileEndpoint text(path);
  Records records;
  if (!text.Begin(true)) return records;
  while (text.NextRecord()) {
    std::vector<std::string>& record = records.emplace_back();
    for (int i = 0; i < fields; ++i) record.push_back(text.GetField(static_cast<uint16_t>(i)));
  }
  text.Finish();
  return records;
}

struct ReadCase {
  const char* what;
  std::string bytes;
  int fields;
  Records expected;
};

class TextReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextReaderTest, ReadsTheValues) {
  const ReadCase& c = GetParam();
  TempDir dir;
  WriteHostFile(dir.File("IN.TXT"), c.bytes);
  EXPECT_EQ(ReadAll(dir.File("IN.TXT"), c.fields), c.expected);
}

const std::string kLong = std::string(1100, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, TextReaderTest,
    ::testing::Values(
        ReadCase{"plain", "\"Smith\",\"John\"\r\n", 2, {{"Smith", "John"}}},
        ReadCase{"empty file", "", 1, {}},
        ReadCase{"no final line end", "\"A\"\r\n\"B\"", 1, {{"A"}, {"B"}}},
        ReadCase{"bare LF", "\"A\"\n\"B\"\n", 1, {{"A"}, {"B"}}},
        ReadCase{"bare CR", "\"A\"\r\"B\"", 1, {{"A"}, {"B"}}},
        ReadCase{"empty line is a record", "\"A\"\r\n\r\n\"B\"\r\n", 1, {{"A"}, {""}, {"B"}}},
        ReadCase{"fewer values than asked", "\"A\"\r\n", 3, {{"A", "", ""}}},
        ReadCase{"unquoted field is skipped", "12,\"A\",\"B\"\r\n", 3, {{"A", "B", ""}}},
        ReadCase{"text after a closing quote", "\"A\" \"B\",\"C\"\r\n", 2, {{"A", "C"}}},
        ReadCase{"stray characters", "\"A\"xyz,\"B\"\r\n", 2, {{"A", "B"}}},
        ReadCase{"no comma ends the line", "\"A\"\"B\"\r\n", 2, {{"A", ""}}},
        ReadCase{"comma inside quotes", "\"A,B\",\"C\"\r\n", 2, {{"A,B", "C"}}},
        ReadCase{"missing closing quote", "\"A\",\"B\r\n\"C\"\r\n", 2, {{"A", ""}, {"C", ""}}},
        ReadCase{"blanks kept inside quotes", "\" A \"\r\n", 1, {{" A "}}},
        ReadCase{"Ctrl-Z at a line start ends the file", "\"A\"\r\n\x1A\"B\"\r\n", 1, {{"A"}}},
        ReadCase{"Ctrl-Z inside a line ends it", "\"A\",\"B\x1A\"\r\n\"C\"\r\n", 2, {{"A", ""}}},
        ReadCase{"line over 1023 characters",
                 "\"A\",\"" + kLong + "\"\r\n\"B\"\r\n",
                 2,
                 {{"A", ""}, {"B", ""}}},
        ReadCase{"value over 255 characters",
                 "\"" + std::string(300, 'y') + "\"\r\n",
                 1,
                 {{std::string(255, 'y')}}}));

TEST(TextReaderTest, LineIsCutAt1023Characters) {
  // A closing quote at position 1022 (0-based) is still seen, one at 1023 not.
  TempDir dir;
  const std::string fits = "\"" + std::string(1021, 'a') + "\"" + "tail\r\n";
  const std::string over = "\"" + std::string(1022, 'b') + "\"\r\n";
  WriteHostFile(dir.File("IN.TXT"), fits + over);
  const Records records = ReadAll(dir.File("IN.TXT"), 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][0], std::string(255, 'a'));
  EXPECT_EQ(records[1][0], "");
}

TEST(TextReaderTest, MissingFileDoesNotBegin) {
  TempDir dir;
  TextFileEndpoint text(dir.File("missing.txt"));
  EXPECT_FALSE(text.Begin(true));
  EXPECT_TRUE(text.Failed());
  EXPECT_EQ(text.Failure().dosError, dos::kErrFileNotFound);
  EXPECT_EQ(text.Failure().fileName, util::UpperText(dir.File("missing.txt")));
  EXPECT_EQ(text.FileName(), util::UpperText(dir.File("missing.txt")));
  EXPECT_FALSE(text.NextRecord());
}

TEST(TextReaderTest, WrongDirectionCallsFail) {
  TempDir dir;
  WriteHostFile(dir.File("IN.TXT"), "\"A\"\r\n");
  TextFileEndpoint in(dir.File("IN.TXT"));
  ASSERT_TRUE(in.Begin(true));
  in.SetField(0, "x");
  EXPECT_FALSE(in.StoreRecord());  // and the line is cleared
  EXPECT_TRUE(in.NextRecord());
  EXPECT_EQ(in.GetField(0), "A");
  EXPECT_TRUE(in.Finish());

  TextFileEndpoint out(dir.File("OUT.TXT"));
  ASSERT_TRUE(out.Begin(false));
  EXPECT_FALSE(out.NextRecord());
  EXPECT_TRUE(out.Finish());
  EXPECT_FALSE(out.Finish());  // nothing open any more
}

TEST(TextReaderTest, ReadErrorInTheMiddleIsRemembered) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 4000; ++i) bytes += "\"" + std::to_string(i) + "\",\"some value\"\r\n";
  ASSERT_GT(bytes.size(), 64u * 1024);  // more than one read
  WriteHostFile(dir.File("BIG.TXT"), bytes);

  dos::FaultInjector fault;
  fault.FailCall(dos::kFnRead, 2, dos::kErrDriveNotReady);
  TextFileEndpoint text(dir.File("BIG.TXT"));
  ASSERT_TRUE(text.Begin(true));
  int records = 0;
  while (text.NextRecord()) ++records;
  EXPECT_GT(records, 0);
  EXPECT_LT(records, 4000);
  ASSERT_TRUE(text.Failed());
  EXPECT_EQ(text.Failure().dosError, dos::kErrDriveNotReady);
  EXPECT_EQ(text.Failure().fileName, util::UpperText(dir.File("BIG.TXT")));
  text.Finish();
  EXPECT_TRUE(text.Failed());  // still there for the shell to report
}

TEST(TextReaderTest, ProgressFollowsTheBytesRead) {
  TempDir dir;
  WriteHostFile(dir.File("IN.TXT"), "\"A\"\r\n\"B\"\r\n");  // 10 bytes
  TextFileEndpoint text(dir.File("IN.TXT"));
  int64_t done = -1, total = -1;
  EXPECT_FALSE(text.Progress(done, total));
  ASSERT_TRUE(text.Begin(true));
  ASSERT_TRUE(text.NextRecord());
  ASSERT_TRUE(text.Progress(done, total));
  EXPECT_EQ(done, 5);
  EXPECT_EQ(total, 10);
  ASSERT_TRUE(text.NextRecord());
  ASSERT_TRUE(text.Progress(done, total));
  EXPECT_EQ(done, 10);
}

// Writes the records through the endpoint and returns the file's bytes.
std::string WriteAll(const std::string& path, const Records& records) {
  TextFileEndpoint text(path);
  EXPECT_TRUE(text.Begin(false));
  for (const auto& record : records) {
    for (const std::string& value : record) text.SetField(1, value);
    EXPECT_TRUE(text.StoreRecord());
  }
  EXPECT_TRUE(text.Finish());
  return ReadHostFile(path);
}

TEST(TextWriterTest, WritesQuotedFieldsWithCrLf) {
  TempDir dir;
  EXPECT_EQ(WriteAll(dir.File("OUT.TXT"), {{"Smith", "John"}}), "\"Smith\",\"John\"\r\n");
  EXPECT_EQ(WriteAll(dir.File("OUT.TXT"), {{"  padded\t "}, {}, {"a\"b", "   "}}),
            "\"padded\"\r\n"       // surrounding blanks and controls trimmed
            "\r\n"                 // a record without fields is an empty line
            "\"a\"b\",\"\"\r\n");  // a quote goes out unchanged; blanks only give ""
}

TEST(TextWriterTest, FieldsThatDoNotFitTheLineAreDropped) {
  TempDir dir;
  const std::string v255(255, 'v');
  // Three fields of 255 make a line of 774; a fourth needs 774 + 255 + 5 > 1024.
  const std::string three = "\"" + v255 + "\",\"" + v255 + "\",\"" + v255 + "\"";
  EXPECT_EQ(WriteAll(dir.File("OUT.TXT"), {{v255, v255, v255, v255, "short"}}),
            three + ",\"short\"\r\n");
  // 774 + 245 + 5 = 1024 still fits; 246 does not.
  EXPECT_EQ(WriteAll(dir.File("OUT.TXT"), {{v255, v255, v255, std::string(245, 'w')}}),
            three + ",\"" + std::string(245, 'w') + "\"\r\n");
  EXPECT_EQ(WriteAll(dir.File("OUT.TXT"), {{v255, v255, v255, std::string(246, 'w')}}),
            three + "\r\n");
}

TEST(TextWriterTest, BeginTruncatesAnExistingFile) {
  TempDir dir;
  WriteHostFile(dir.File("OUT.TXT"), "old contents\r\n");
  TextFileEndpoint text(dir.File("OUT.TXT"));
  ASSERT_TRUE(text.Begin(false));
  EXPECT_TRUE(text.Finish());
  EXPECT_EQ(ReadHostFile(dir.File("OUT.TXT")), "");
}

TEST(TextWriterTest, FileThatCannotBeCreatedIsLeftAlone) {
  TempDir dir;
  WriteHostFile(dir.File("OUT.TXT"), "old contents\r\n");
  {
    dos::FaultInjector fault;
    fault.FailCall(dos::kFnCreate, 1, dos::kErrAccessDenied);
    TextFileEndpoint text(dir.File("OUT.TXT"));
    EXPECT_FALSE(text.Begin(false));
    EXPECT_EQ(text.Failure().dosError, dos::kErrAccessDenied);
    EXPECT_FALSE(text.StoreRecord());
  }
  EXPECT_EQ(ReadHostFile(dir.File("OUT.TXT")), "old contents\r\n");

  TextFileEndpoint missingDir(dir.File("no/such/OUT.TXT"));
  EXPECT_FALSE(missingDir.Begin(false));
  EXPECT_EQ(missingDir.Failure().dosError, dos::kErrPathNotFound);
}

TEST(TextWriterTest, WriteErrorsAreRemembered) {
  TempDir dir;
  struct Case {
    const char* what;
    bool shorten;
  } cases[] = {{"write fails", false}, {"disk full", true}};
  for (const Case& c : cases) {
    dos::FaultInjector fault;
    if (c.shorten) {
      fault.ShortenCall(dos::kFnWrite, 1, 3);
    } else {
      fault.FailCall(dos::kFnWrite, 1, dos::kErrAccessDenied);
    }
    TextFileEndpoint text(dir.File("OUT.TXT"));
    ASSERT_TRUE(text.Begin(false));
    // Enough lines to fill the write buffer: the failure shows during the run.
    bool stored = true;
    int records = 0;
    while (stored && records < 10000) {
      text.SetField(0, "a value long enough to fill the buffer soon");
      stored = text.StoreRecord();
      ++records;
    }
    EXPECT_FALSE(stored) << c.what;
    EXPECT_FALSE(text.Finish()) << c.what;
    ASSERT_TRUE(text.Failed()) << c.what;
    EXPECT_EQ(text.Failure().dosError, c.shorten ? kErrDiskFull : uint16_t{dos::kErrAccessDenied})
        << c.what;
  }
}

TEST(TextWriterTest, WriteErrorAtTheEndIsRemembered) {
  // A short export is written when it finishes; a failure then still counts.
  TempDir dir;
  dos::FaultInjector fault;
  fault.FailCall(dos::kFnWrite, 1, dos::kErrAccessDenied);
  TextFileEndpoint text(dir.File("OUT.TXT"));
  ASSERT_TRUE(text.Begin(false));
  text.SetField(0, "x");
  EXPECT_TRUE(text.StoreRecord());
  EXPECT_FALSE(text.Finish());
  EXPECT_TRUE(text.Failed());
}

}  // namespace
}  // namespace exchanger
