/*
 * Checks the text endpoint against real files: bytes are placed in a temporary directory, a
 * TextFileEndpoint reads or writes them, and values, notes and failure codes are compared. Begin
 * chooses the direction, true for reading and false for writing. A read then alternates NextRecord
 * and GetField until NextRecord returns false; a write calls SetField for the values and
 * StoreRecord for the line; Finish closes both. The first half uses the default format, where
 * values are quoted text. The later parts set a kind, an encoding, field names and a RunAccount
 * before Begin, and the account then holds what was skipped, cut or replaced. Device errors are
 * injected by call number, so those tests depend on how often the endpoint reads or writes.
 */
#include "qel/text_file_endpoint.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/fault.h"
#include "qel/test_support.h"
#include "util/text.h"

namespace qel {
namespace {

using qel::testing::ReadHostFile;
using qel::testing::TempDir;
using qel::testing::WriteHostFile;
namespace dos = platform::dos;
using Records = std::vector<std::vector<std::string>>;

// Every record of a file, asking for `fields` values per line.
Records ReadAll(const std::string& path, int fields) {
  TextFileEndpoint text(path);
  Records records;
  // A file that does not begin gives the same empty result as an empty file;
  // MissingFileDoesNotBegin checks the return value itself.
  if (!text.Begin(true)) return records;
  while (text.NextRecord()) {
    std::vector<std::string>& record = records.emplace_back();
    // Asking past the end of a line is allowed and gives "", so every record comes back with
    // exactly `fields` values.
    for (int i = 0; i < fields; ++i) record.push_back(text.GetField(static_cast<uint16_t>(i)));
  }
  text.Finish();
  return records;
}

// One row of the table below. The rows of `expected` are padded with "" up to `fields` values, as
// ReadAll returns them; `what` labels the case and is not used by the test body.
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
  WriteHostFile(dir / "IN.TXT", c.bytes);
  EXPECT_EQ(ReadAll(dir / "IN.TXT", c.fields), c.expected);
}

// With the five characters "A"," in front of it the line passes 1023 characters, so its closing
// quote is cut off and the second value reads as "". It is defined above the cases because
// initialization within a file runs from top to bottom.
const std::string kLong = std::string(1100, 'x');

// Only quoted text is a value here. An unquoted field is passed over instead of counting as empty,
// so 12,"A","B" gives A and B and then "" for the third request. A comma has to follow for the
// line to go on: in "A""B" none does, and B is lost. A value without its closing quote reads as
// "", not as the part that was there. Ctrl-Z ends the whole file wherever it stands, which is why
// the "C" line after it gives no record.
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
  // The quote at 0 and 1021 letters put the closing quote at position 1022, the last one kept. The
  // value is complete, but is then cut to 255 characters by the separate limit on values.
  const std::string fits = "\"" + std::string(1021, 'a') + "\"" + "tail\r\n";
  // One letter more moves the closing quote to position 1023, the first one dropped, so the value
  // counts as unclosed and reads as "".
  const std::string over = "\"" + std::string(1022, 'b') + "\"\r\n";
  WriteHostFile(dir / "IN.TXT", fits + over);
  const Records records = ReadAll(dir / "IN.TXT", 1);
  // Exactly two records: what lies past the cut ("tail" on the first line) is thrown away and does
  // not turn up as a record of its own.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][0], std::string(255, 'a'));
  EXPECT_EQ(records[1][0], "");
}

TEST(TextReaderTest, MissingFileDoesNotBegin) {
  TempDir dir;
  TextFileEndpoint text(dir / "missing.txt");
  EXPECT_FALSE(text.Begin(true));
  EXPECT_TRUE(text.Failed());
  EXPECT_EQ(text.Failure().dosError, dos::kErrFileNotFound);
  // The endpoint reports its path in upper case, so an expected name has to pass through UpperText
  // too.
  EXPECT_EQ(text.Failure().fileName, util::UpperText(dir / "missing.txt"));
  EXPECT_EQ(text.FileName(), util::UpperText(dir / "missing.txt"));
  // After a failed Begin, NextRecord simply returns false, so a reading loop ends without a check
  // of its own.
  EXPECT_FALSE(text.NextRecord());
}

TEST(TextReaderTest, WrongDirectionCallsFail) {
  TempDir dir;
  WriteHostFile(dir / "IN.TXT", "\"A\"\r\n");
  TextFileEndpoint in(dir / "IN.TXT");
  ASSERT_TRUE(in.Begin(true));
  in.SetField(0, "x");
  EXPECT_FALSE(in.StoreRecord());  // and the line is cleared
  // The refused store has not moved the reading position: the first record is still the next one,
  // and Finish still succeeds.
  EXPECT_TRUE(in.NextRecord());
  EXPECT_EQ(in.GetField(0), "A");
  EXPECT_TRUE(in.Finish());

  TextFileEndpoint out(dir / "OUT.TXT");
  ASSERT_TRUE(out.Begin(false));
  EXPECT_FALSE(out.NextRecord());
  EXPECT_TRUE(out.Finish());
  EXPECT_FALSE(out.Finish());  // nothing open any more
}

TEST(TextReaderTest, ReadErrorInTheMiddleIsRemembered) {
  TempDir dir;
  std::string bytes;
  // Each line has 17 fixed characters plus the digits of its number: 68000 + 14890 = 82890 bytes
  // in all, more than the 65536 needed for the file to take several reads.
  for (int i = 0; i < 4000; ++i) bytes += "\"" + std::to_string(i) + "\",\"some value\"\r\n";
  ASSERT_GT(bytes.size(), 64u * 1024);  // more than one read
  WriteHostFile(dir / "BIG.TXT", bytes);

  // The failing read is picked by its number. If the endpoint came to read more or less often
  // before its first record, the failure would move and the bounds on `records` below could stop
  // holding.
  dos::FaultInjector fault;
  // Read 1 looks at the file's first bytes, read 2 takes the first lines.
  fault.FailCall(dos::kFnRead, 3, dos::kErrDriveNotReady);
  TextFileEndpoint text(dir / "BIG.TXT");
  ASSERT_TRUE(text.Begin(true));
  int records = 0;
  while (text.NextRecord()) ++records;
  // NextRecord returns false at an error just as at the end of the file. The count shows that the
  // loop stopped partway, and only Failed() tells the two apart.
  EXPECT_GT(records, 0);
  EXPECT_LT(records, 4000);
  ASSERT_TRUE(text.Failed());
  EXPECT_EQ(text.Failure().dosError, dos::kErrDriveNotReady);
  EXPECT_EQ(text.Failure().fileName, util::UpperText(dir / "BIG.TXT"));
  text.Finish();
  EXPECT_TRUE(text.Failed());  // still there for the shell to report
}

TEST(TextReaderTest, ProgressFollowsTheBytesRead) {
  TempDir dir;
  WriteHostFile(dir / "IN.TXT", "\"A\"\r\n\"B\"\r\n");  // 10 bytes
  TextFileEndpoint text(dir / "IN.TXT");
  int64_t done = -1, total = -1;
  // Progress has nothing to report before Begin and says so by returning false.
  EXPECT_FALSE(text.Progress(done, total));
  ASSERT_TRUE(text.Begin(true));
  ASSERT_TRUE(text.NextRecord());
  ASSERT_TRUE(text.Progress(done, total));
  // "A" with its CR and LF is 5 bytes. The figure follows the records handed out, not the bytes
  // fetched from disk, or it would already be 10 for so small a file.
  EXPECT_EQ(done, 5);
  EXPECT_EQ(total, 10);
  ASSERT_TRUE(text.NextRecord());
  ASSERT_TRUE(text.Progress(done, total));
  EXPECT_EQ(done, 10);
}

// Writes the records through the endpoint, made ready for its file, and
// returns the file's bytes.
std::string WriteThrough(TextFileEndpoint& text, const std::string& path, const Records& records) {
  // EXPECT instead of ASSERT: gtest's fatal assertions return without a value, which does not
  // compile in a function that returns a string.
  EXPECT_TRUE(text.Begin(false));
  for (const auto& record : records) {
    // The same field number is passed for each value on purpose: the values land in the line in
    // the order of the calls, not by number.
    for (const std::string& value : record) text.SetField(1, value);
    EXPECT_TRUE(text.StoreRecord());
  }
  // Finish has to come before the file is read back, because it writes out the lines that are
  // still buffered.
  EXPECT_TRUE(text.Finish());
  return ReadHostFile(path);
}

std::string WriteAll(const std::string& path, const Records& records) {
  // A new endpoint for each call, and Begin empties the file, so a test can write OUT.TXT several
  // times and compare each result alone.
  TextFileEndpoint text(path);
  return WriteThrough(text, path, records);
}

TEST(TextWriterTest, WritesQuotedFieldsWithCrLf) {
  TempDir dir;
  EXPECT_EQ(WriteAll(dir / "OUT.TXT", {{"Smith", "John"}}), "\"Smith\",\"John\"\r\n");
  EXPECT_EQ(WriteAll(dir / "OUT.TXT", {{"  padded\t "}, {}, {"a\"b", "   "}}),
            "\"padded\"\r\n"       // surrounding blanks and controls trimmed
            "\r\n"                 // a record without fields is an empty line
            "\"a\"b\",\"\"\r\n");  // a quote goes out unchanged; blanks only give ""
}

TEST(TextWriterTest, FieldsThatDoNotFitTheLineAreDropped) {
  TempDir dir;
  const std::string v255(255, 'v');
  // Three fields of 255 make a line of 774; a fourth needs 774 + 255 + 5 > 1024.
  const std::string three = "\"" + v255 + "\",\"" + v255 + "\",\"" + v255 + "\"";
  // The values after one left out are left out too: appended in its place,
  // "short" would be read back into the fourth field.
  EXPECT_EQ(WriteAll(dir / "OUT.TXT", {{v255, v255, v255, v255, "short"}}), three + "\r\n");
  // 774 + 245 + 5 = 1024 still fits; 246 does not.
  EXPECT_EQ(WriteAll(dir / "OUT.TXT", {{v255, v255, v255, std::string(245, 'w')}}),
            three + ",\"" + std::string(245, 'w') + "\"\r\n");
  // The field that is one character too long is dropped whole, not shortened to fit.
  EXPECT_EQ(WriteAll(dir / "OUT.TXT", {{v255, v255, v255, std::string(246, 'w')}}), three + "\r\n");
}

TEST(TextWriterTest, BeginTruncatesAnExistingFile) {
  TempDir dir;
  WriteHostFile(dir / "OUT.TXT", "old contents\r\n");
  TextFileEndpoint text(dir / "OUT.TXT");
  ASSERT_TRUE(text.Begin(false));
  // A run that stores no record still succeeds, and leaves a file of zero bytes.
  EXPECT_TRUE(text.Finish());
  EXPECT_EQ(ReadHostFile(dir / "OUT.TXT"), "");
}

TEST(TextWriterTest, FileThatCannotBeCreatedIsLeftAlone) {
  TempDir dir;
  WriteHostFile(dir / "OUT.TXT", "old contents\r\n");
  {
    // The block ends the life of the injector and the endpoint before the file is read back and
    // the second endpoint is tried.
    dos::FaultInjector fault;
    fault.FailCall(dos::kFnCreate, 1, dos::kErrAccessDenied);
    TextFileEndpoint text(dir / "OUT.TXT");
    EXPECT_FALSE(text.Begin(false));
    EXPECT_EQ(text.Failure().dosError, dos::kErrAccessDenied);
    // Storing after a failed Begin is refused, so a caller that goes on regardless cannot change
    // the old file.
    EXPECT_FALSE(text.StoreRecord());
  }
  EXPECT_EQ(ReadHostFile(dir / "OUT.TXT"), "old contents\r\n");

  TextFileEndpoint missingDir(dir / "no/such/OUT.TXT");
  EXPECT_FALSE(missingDir.Begin(false));
  // A missing directory has its own code, different from the file-not-found code a read of a
  // missing file gives.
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
      // DOS reports a full disk by writing fewer bytes than asked, without an error code. The
      // write is cut to 3 bytes here, and the endpoint has to notice the short count and report
      // kErrDiskFull itself.
      fault.ShortenCall(dos::kFnWrite, 1, 3);
    } else {
      fault.FailCall(dos::kFnWrite, 1, dos::kErrAccessDenied);
    }
    TextFileEndpoint text(dir / "OUT.TXT");
    ASSERT_TRUE(text.Begin(false));
    // Enough lines to fill the write buffer: the failure shows during the run.
    bool stored = true;
    int records = 0;
    // Each line takes 47 bytes (43 characters, two quotes, CR and LF), so 10000 lines offer about
    // 470 KB to fill the buffer. The limit also ends the loop should a failure never show.
    while (stored && records < 10000) {
      text.SetField(0, "a value long enough to fill the buffer soon");
      stored = text.StoreRecord();
      ++records;
    }
    EXPECT_FALSE(stored) << c.what;
    // Only the first write was made to go wrong, yet Finish returns false as well: a failure
    // during the run decides the result of the whole run.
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
  TextFileEndpoint text(dir / "OUT.TXT");
  ASSERT_TRUE(text.Begin(false));
  text.SetField(0, "x");
  // True although the disk will refuse the data, since the line has only reached the buffer. A
  // caller therefore has to check Finish before it counts the export as written.
  EXPECT_TRUE(text.StoreRecord());
  EXPECT_FALSE(text.Finish());
  EXPECT_TRUE(text.Failed());
}

}  // namespace
}  // namespace qel

// ---- CSV ------------------------------------------------------------------------

namespace qel {
namespace {

// What one reading run yields: the values and what the account recorded about them. It stays empty
// when Begin fails.
struct Counted {
  Records records;
  std::vector<std::string> notes;  // as the account tells them
  int64_t replaced = 0;
  // Counts values, not characters: a value that loses 45 characters adds 1.
  int64_t cut = 0;
  int64_t skipped = 0;
};

// Reads a file as the run does, line by line in an account.
Counted ReadCounted(const std::string& path, int fields, TextKind kind,
                    CsvEncoding encoding = CsvEncoding::kDetect,
                    std::vector<std::string> names = {}) {
  TextFileEndpoint text(path);
  // Kind, encoding, names and account are set before Begin, because Begin already examines the
  // file: the encoding and the separator can be asked for as soon as it returns.
  text.SetKind(kind);
  text.SetEncoding(encoding);
  text.SetFieldNames(std::move(names));
  exchange::RunAccount account;
  text.SetAccount(&account);
  Counted counted;
  if (!text.Begin(true)) return counted;
  for (int64_t n = 1;; ++n) {
    account.BeginLine(n);
    if (!text.NextRecord()) {
      // The line has to be opened before NextRecord, since reading can add notes. The last one was
      // opened for a record that does not exist, so it is dropped instead of ended.
      account.DropLine();
      break;
    }
    std::vector<std::string>& record = counted.records.emplace_back();
    for (int i = 0; i < fields; ++i) record.push_back(text.GetField(static_cast<uint16_t>(i)));
    account.EndLine();
  }
  text.Finish();
  for (const exchange::LineNote& note : account.Notes()) {
    counted.notes.push_back(exchange::RunAccount::NoteText(note));
  }
  counted.replaced = account.CharactersReplaced();
  counted.cut = account.ValuesCut();
  counted.skipped = account.LinesSkipped();
  return counted;
}

struct CsvCase {
  const char* what;
  std::string bytes;
  int fields;
  Records expected;
  // Left out, this means that no notes are expected, so every ordinary case also checks that the
  // reader stayed silent.
  std::vector<std::string> notes = {};
};

class CsvReaderTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvReaderTest, ReadsTheValues) {
  const CsvCase& c = GetParam();
  TempDir dir;
  WriteHostFile(dir / "IN.CSV", c.bytes);
  // These names decide which first line counts as a header. Letter case does not matter, and the
  // unnamed second column matches whatever stands there: "chart number,Notes,Last Name" is
  // skipped, while "Chart,,Name" is data.
  const Counted counted = ReadCounted(dir / "IN.CSV", c.fields, TextKind::kCsv,
                                      CsvEncoding::kDetect, {"Chart Number", "", "Last Name"});
  EXPECT_EQ(counted.records, c.expected);
  EXPECT_EQ(counted.notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReaderTest,
    ::testing::Values(
        CsvCase{"quoted and unquoted",
                "2001,\"Smith\",\"Anna\",\"01/02/1950\"\r\n2002,\"Smith\",\"Peter\",\r\n",
                4,
                {{"2001", "Smith", "Anna", "01/02/1950"}, {"2002", "Smith", "Peter", ""}}},
        CsvCase{"no quotes at all", "1,Smith,Anna\r\n", 3, {{"1", "Smith", "Anna"}}},
        CsvCase{"empty values", "1,,3\r\n,\r\n", 3, {{"1", "", "3"}, {"", "", ""}}},
        CsvCase{"doubled quotes",
                "\"O\"\"Brien\",\"Mary \"\"Molly\"\"\",\"\"\r\n",
                3,
                {{"O\"Brien", "Mary \"Molly\"", ""}}},
        CsvCase{"comma and line end inside quotes",
                "\"a,b\",\"one\r\ntwo\"\r\n3\r\n",
                2,
                {{"a,b", "one\r\ntwo"}, {"3", ""}}},
        CsvCase{"LF only", "1,A\n2,B\n", 2, {{"1", "A"}, {"2", "B"}}},
        CsvCase{"blanks belong to the value", " a , b \r\n", 2, {{" a ", " b "}}},
        CsvCase{"the format's field names first are skipped",
                "chart number,Notes,Last Name\r\n1,x,Smith\r\n",
                3,
                {{"1", "x", "Smith"}},
                {"line 1: skipped: the header line: it holds the format's field names"}},
        CsvCase{"the names on a later line are data",
                "1,x,Smith\r\nChart Number,,Last Name\r\n",
                3,
                {{"1", "x", "Smith"}, {"Chart Number", "", "Last Name"}}},
        CsvCase{"other first line is data", "Chart,,Name\r\n", 3, {{"Chart", "", "Name"}}},
        CsvCase{"empty lines are skipped", "1\r\n\r\n2\r\n", 1, {{"1"}, {"2"}}},
        CsvCase{"Ctrl-Z is data, but for a line of its own",
                "a\x1A"
                "b\r\n\x1A",
                1,
                {{"a\x1A"
                  "b"}}},
        CsvCase{"a formula guard is taken off", "'=SUM(A1),'x\r\n", 2, {{"=SUM(A1)", "'x"}}},
        // Malformed lines: counted with their number and why, never merged.
        CsvCase{"quote that never closes",
                "1,\"Smith\r\n2,Jones\r\n",
                2,
                {{"2", "Jones"}},
                {"line 1: not stored: a quote that never closes"}},
        CsvCase{"stray quote in an unquoted value",
                "1,Sm\"ith\r\n2,Jones\r\n",
                2,
                {{"2", "Jones"}},
                {"line 1: not stored: a quote inside an unquoted value"}},
        CsvCase{"characters after a closing quote",
                "1,Jones\r\n2,\"O\"Brien\r\n3,Lee\r\n",
                2,
                {{"1", "Jones"}, {"3", "Lee"}},
                {"line 2: not stored: characters after a closing quote"}},
        CsvCase{"NUL byte",
                std::string("1,A\0B\r\n2,C\r\n", 11),
                2,
                {{"2", "C"}},
                {"line 1: not stored: a NUL byte"}},
        CsvCase{"a broken record over lines gives its lines back",
                "\"a\nb\",x\"y\n2,ok\n3,\"z\n",
                2,
                {{"2", "ok"}},
                {"line 1: not stored: a quote inside an unquoted value",
                 "line 2: not stored: a quote inside an unquoted value",
                 "line 4: not stored: a quote that never closes"}},
        CsvCase{"a line over 64 KB",
                std::string(70000, 'x') + "\r\n2,ok\r\n",
                2,
                {{"2", "ok"}},
                {"line 1: not stored: longer than 65536 characters"}},
        CsvCase{"lines are counted through a record over lines",
                "1,\"x\ny\"\n2,\"bad\n",
                2,
                {{"1", "x\ny"}},
                {"line 3: not stored: a quote that never closes"}}));

struct EncodingCase {
  const char* what;
  std::string bytes;
  CsvEncoding encoding;
  std::string value;  // code page 437
  // Characters without an exact equal in code page 437, whether given a close letter, a "?" or
  // dropped. An exact match is not counted: of the accented letters in the Polish name, four are
  // replaced, while ó becomes \xA2 at no cost.
  int64_t replaced;
  std::vector<std::string> notes = {};
};

TEST(CsvEncodingTest, ReadsAsCodePage437) {
  const EncodingCase cases[] = {
      {"byte-order mark", "\xEF\xBB\xBFM\xC3\xBCller\r\n", CsvEncoding::kDetect, "M\x81ller", 0},
      {"UTF-8 without mark", "M\xC3\xBCller\r\n", CsvEncoding::kDetect, "M\x81ller", 0},
      {"Windows-1252", "M\xFCller \x80\r\n", CsvEncoding::kDetect, "M\x81ller ?", 1},
      {"ASCII only", "Muller\r\n", CsvEncoding::kDetect, "Muller", 0},
      {"closest letters",
       "A\xC5\x9Bniewska-\xC5\xBB\xC3\xB3\xC5\x82kiewska \xC5\x81\r\n",  // Aśniewska-Żółkiewska Ł
       CsvEncoding::kDetect, "Asniewska-Z\xA2lkiewska L", 4},
      {"combining accent dropped", "Jose\xCC\x81\r\n", CsvEncoding::kDetect, "Jose", 1},
      {"forced Windows-1252 on UTF-8", "\xC3\xBC\r\n", CsvEncoding::kWindows1252, "A\xAC", 1},
      {"invalid UTF-8 when forced",
       "\xFC\r\nok\r\n",
       CsvEncoding::kUtf8,
       "ok",
       0,
       {"line 1: not stored: not valid UTF-8"}},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteHostFile(dir / "IN.CSV", c.bytes);
    const Counted counted = ReadCounted(dir / "IN.CSV", 1, TextKind::kCsv, c.encoding);
    // One record in each case, also where the bytes hold two lines: the line that is not valid
    // UTF-8 is left out and only "ok" remains.
    ASSERT_EQ(counted.records.size(), 1u);
    EXPECT_EQ(counted.records[0][0], c.value);
    EXPECT_EQ(counted.replaced, c.replaced);
    EXPECT_EQ(counted.notes, c.notes);
  }
}

TEST(CsvEncodingTest, DetectionLooksAtTheWholeFile) {
  // A character cut between two reads is still UTF-8; one bad byte far into
  // the file makes all of it Windows-1252.
  TempDir dir;
  // 65533 letters with CR and LF make 65535 bytes, so \xC3 is the last byte of the first 64 KB and
  // \xBC the first byte after it.
  const std::string utf8 = std::string(64 * 1024 - 3, 'a') + "\r\n\xC3\xBC\r\n";
  WriteHostFile(dir / "A.CSV", utf8);
  const Counted counted = ReadCounted(dir / "A.CSV", 1, TextKind::kCsv);
  ASSERT_EQ(counted.records.size(), 2u);
  EXPECT_EQ(counted.records[1][0], "\x81");
  // ReadCounted keeps its endpoint to itself, so a second one is opened to ask which encoding was
  // chosen.
  TextFileEndpoint a(dir / "A.CSV");
  a.SetKind(TextKind::kCsv);
  ASSERT_TRUE(a.Begin(true));
  EXPECT_TRUE(a.ReadAsUtf8());
  a.Finish();

  std::string mixed = "\xC3\xBC\r\n";
  // 1000 lines of 101 bytes put 101000 bytes between the valid character at the start and the
  // stray one, well past the first 64 KB.
  for (int i = 0; i < 1000; ++i) mixed += std::string(99, 'b') + "\r\n";
  WriteHostFile(dir / "B.CSV", mixed + "\xFC\r\n");
  const Counted b = ReadCounted(dir / "B.CSV", 1, TextKind::kCsv);
  ASSERT_EQ(b.records.size(), 1002u);
  // The first record is already read as Windows-1252, although the byte that rules out UTF-8 comes
  // last: the choice is made before any record is handed out.
  EXPECT_EQ(b.records.front()[0], "A\xAC");  // Windows-1252 Ã as its closest letter, then ¼
  EXPECT_EQ(b.records.back()[0], "\x81");
  // The user hears that the file looked like UTF-8 but for a stray byte.
  ASSERT_EQ(b.notes.size(), 1u);
  EXPECT_NE(b.notes[0].find("not valid UTF-8 throughout: read as Windows-1252"), std::string::npos)
      << b.notes[0];
  // Other notes may occur, for instance about the 65533-character value, so the check is only that
  // none of them speaks of UTF-8.
  for (const std::string& note : counted.notes) EXPECT_EQ(note.find("UTF-8"), std::string::npos);
}

TEST(CsvEncodingTest, LongValueCutAtItsWidthIsCounted) {
  TempDir dir;
  // 300 ü in UTF-8 are 600 bytes but 300 stored characters: cut at 255
  // characters, never inside one.
  std::string line;
  for (int i = 0; i < 300; ++i) line += "\xC3\xBC";
  WriteHostFile(dir / "IN.CSV", line + "\r\n");
  const Counted counted = ReadCounted(dir / "IN.CSV", 1, TextKind::kCsv);
  EXPECT_EQ(counted.records[0][0], std::string(255, '\x81'));
  EXPECT_EQ(counted.cut, 1);
}

// Writes the records as CSV under the names and returns the file's bytes.
std::string WriteCsv(const std::string& path, const Records& records,
                     std::vector<std::string> names) {
  // No account is set here: writing has to work without one.
  TextFileEndpoint text(path);
  text.SetKind(TextKind::kCsv);
  text.SetFieldNames(std::move(names));
  return WriteThrough(text, path, records);
}

TEST(CsvWriterTest, WritesUtf8WithMarkUnderTheFieldNames) {
  TempDir dir;
  // Values are quoted only where needed, and trailing blanks go. A value that starts like a
  // formula gets an apostrophe in front: =1+2 and -x do, but -12.50 is a number and stays as it
  // is. A record with a single empty value goes out as "" in quotes, because the reader skips an
  // empty line and the record would be lost.
  EXPECT_EQ(WriteCsv(dir / "OUT.CSV",
                     {{"2001", "M\x81ller  ", "O\"Brien"},
                      {"a,b", "", "=1+2"},
                      {"-12.50", "-x", "two\r\nlines"},
                      {""}},
                     {"Chart Number", "", "Last, First"}),
            "\xEF\xBB\xBF"
            "Chart Number,,\"Last, First\"\r\n"
            "2001,M\xC3\xBCller,\"O\"\"Brien\"\r\n"
            "\"a,b\",,'=1+2\r\n"
            "-12.50,'-x,\"two\r\nlines\"\r\n"
            "\"\"\r\n");
}

TEST(CsvWriterTest, SpreadsheetFileReadBackEqual) {
  TempDir dir;
  const std::vector<std::string> names = {"Chart Number", "Last Name", "First Name", "Birth Date"};
  // The values cover what changes on the way out and has to be undone on the way in: doubled
  // quotes, UTF-8, the apostrophe before =cmd and a comma. None has blanks around it, as the
  // writer trims those and they would not come back.
  const Records records = {{"2001", "O\"Brien", "Mary \"Molly\"", "1950-02-01"},
                           {"2002", "M\x81ller", "", "1962-07-04"},
                           {"2003", "=cmd", "a, b", ""}};
  WriteCsv(dir / "OUT.CSV", records, names);
  // The same names are given to the reader; without them the header line would come back as a
  // fifth record.
  const Counted back = ReadCounted(dir / "OUT.CSV", 4, TextKind::kCsv, CsvEncoding::kDetect, names);
  EXPECT_EQ(back.records, records);
  EXPECT_EQ(back.skipped, 1);  // the names
}

TEST(DosTextAccountTest, SkippedPartsAreToldWithTheirLine) {
  TempDir dir;
  const std::string tooLong = "\"" + std::string(1100, 'x') + "\"\r\n";
  WriteHostFile(dir / "IN.TXT",
                "\"1\",\"Smith\"\r\n"          // as the tracking program writes
                "2001,\"Smith\",\"Anna\"\r\n"  // unquoted number
                "\"O\"\"Brien\"\r\n" +         // doubled quote
                    tooLong +                  // line 4
                    "\"\",\"\"\r\n"
                    "\"a\", \"b\"\r\n"     // a blank between fields is no matter
                    "\"a\",\"b\",7\r\n");  // past the fields the format asks for
  const Counted counted = ReadCounted(dir / "IN.TXT", 2, TextKind::kDos);
  // Read as before.
  EXPECT_EQ(counted.records, (Records{{"1", "Smith"},
                                      {"Smith", "Anna"},
                                      {"O", ""},
                                      {"", ""},
                                      {"", ""},
                                      {"a", "b"},
                                      {"a", "b"}}));
  EXPECT_EQ(counted.notes,
            (std::vector<std::string>{
                "line 2: note: characters outside quotes were skipped; the file looks like CSV",
                "line 3: note: a doubled quote ended a value; the file looks like CSV",
                "line 4: stored in part: longer than 1023 characters: the rest of the line was "
                "skipped",
                "line 7: note: characters outside quotes were skipped; the file looks like CSV"}));
}
}  // namespace
}  // namespace qel

// ---- What a file of another shape comes to --------------------------------------

namespace qel {
namespace {

// The separator is the one that splits most of the first lines alike: a
// semicolon file and a tab file read right, a comma wins a tie, and a file
// of one column is read as it stands.
TEST(CsvSeparatorTest, FoundFromTheFirstLines) {
  // In the first case the semicolon splits both lines into three values, while a comma outside
  // quotes stands in the first line only. In the tie both characters give two values on each line.
  const struct {
    const char* what;
    std::string bytes;
    char separator;
    Records expected;
  } cases[] = {
      {"semicolons, a comma inside a value",
       "1;Smith, Jr.;\"a;b\"\r\n2;Lee;x\r\n",
       ';',
       {{"1", "Smith, Jr.", "a;b"}, {"2", "Lee", "x"}}},
      {"tabs", "1\tA\r\n2\tB\r\n", '\t', {{"1", "A", ""}, {"2", "B", ""}}},
      {"a tie", "1,a;b\r\n2,c;d\r\n", ',', {{"1", "a;b", ""}, {"2", "c;d", ""}}},
      {"one column", "Smith\r\nLee\r\n", ',', {{"Smith", "", ""}, {"Lee", "", ""}}},
      {"a quoted line break", "1;\"x\r\ny\";z\r\n", ';', {{"1", "x\r\ny", "z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteHostFile(dir / "IN.CSV", c.bytes);
    TextFileEndpoint text(dir / "IN.CSV");
    text.SetKind(TextKind::kCsv);
    exchange::RunAccount account;
    text.SetAccount(&account);
    ASSERT_TRUE(text.Begin(true));
    // The separator is settled by Begin, before the first record is read.
    EXPECT_EQ(text.Separator(), c.separator);
    Records records;
    while (text.NextRecord()) {
      auto& record = records.emplace_back();
      // Field 0 is asked for three times and gives three successive values: the number does not
      // select a column, the order of the calls does.
      for (int i = 0; i < 3; ++i) record.push_back(text.GetField(0));
    }
    text.Finish();
    EXPECT_EQ(records, c.expected);
  }
}

// What a DOS text line cannot carry is counted and named, and the run then
// ends with lines stored in part: a line break goes out as a blank.
TEST(DosTextWriterTest, NamesWhatItsLineCannotCarry) {
  TempDir dir;
  TextFileEndpoint text(dir / "OUT.TXT");
  text.SetFieldNames({"Address", "Remarks"});
  exchange::RunAccount account;
  text.SetAccount(&account);
  ASSERT_TRUE(text.Begin(false));
  // The line is opened before the first SetField so that what its values lose is booked to it.
  account.BeginLine(1);
  text.SetField(0, "Main St\r\nApt 4");
  // An inner quote goes out as it is, but a reader of this format would end the value there, so it
  // is noted as a loss.
  text.SetField(0, "say \"hi\"");
  EXPECT_TRUE(text.StoreRecord());
  account.EndLine();
  EXPECT_TRUE(text.Finish());
  // CR and LF each become a blank, which is why two blanks stand between "St" and "Apt".
  EXPECT_EQ(ReadHostFile(dir / "OUT.TXT"), "\"Main St  Apt 4\",\"say \"hi\"\"\r\n");
  // One line with two troubled values counts once here, while ValuesSkipped and the notes count
  // both values.
  EXPECT_EQ(account.LinesPartlyStored(), 1);
  EXPECT_EQ(account.ValuesSkipped(), 2);
  ASSERT_EQ(account.Notes().size(), 2u);
  // The note takes its field name from the order of the calls: both passed field 0, and the first
  // value is told as Address.
  EXPECT_EQ(account.Notes()[0].reason,
            "Address holds a line break, written as a blank (CSV carries the line whole)");
}

}  // namespace
}  // namespace qel
