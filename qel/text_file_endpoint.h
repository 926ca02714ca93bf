// The text file side of every import and export, in one of two kinds.
//
// DOS text: one record per line; every field in double quotes; fields joined
// by commas, no comma after the last; no escape for a quote inside a value. A
// line holds at most 1023 characters; code page 437 both ways. What such a
// reader skips (characters outside quotes, a doubled quote, the end of a long
// line) is told in the run's account, so that a file of another shape does
// not go in wrong without a word.
//
// A DOS text export carries what a DOS line can: a value that would take the
// line past 1023 characters is left out with every value after it (so that
// none is read back into another's field), and a line break inside a value
// is written as a blank, each counted and named (CSV carries the line whole).
//
// CSV (RFC 4180, as spreadsheets save it): see csv_record.h. The first line
// of an export holds the format's field names, and an import skips a first
// line that holds them. An import finds the file's separator (comma,
// semicolon or tab) from its first lines, and refuses a file none fits or
// that is a ZIP archive (a workbook) rather than text. Files are read as
// UTF-8, Windows-1252 or a code page named in the setting, and written as
// UTF-8 with a byte-order mark; inside, everything is code page 437. A
// malformed line is not stored (the account says why) and never runs into
// the next one.
//
// A failed export leaves whole lines only: the cut last line is taken off
// the file, or the file is removed when it holds no whole line.
//
// The endpoint knows nothing of what the fields mean: the order of GetField
// and SetField calls decides a value's column. Lines end in CR LF when
// written; on input CR LF, a bare LF and a bare CR all end a line, and in DOS
// text the byte 1Ah ends the file wherever it stands.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "platform/dos/charset.h"
#include "platform/dos/dos.h"
#include "qel/csv_record.h"

namespace qel {

inline constexpr size_t kMaxLineLength = 1023;
// DOS reports a write that found the disk full as a short write; this is the
// extended error DOS gives for it.
inline constexpr uint16_t kErrDiskFull = 39;

enum class TextKind : uint8_t { kDos, kCsv };
// "DOS text" or "CSV", as the screens show the kind.
std::string_view TextKindName(TextKind kind);
// A kind from the switch /K- or the setting: "CSV" or "DOS" in either case.
bool TextKindFromWord(std::string_view word, TextKind& kind);

// How a CSV file is read: as its bytes say (a byte-order mark, or UTF-8 that
// holds bytes above 7Fh and is well-formed throughout, is UTF-8; anything
// else Windows-1252), or forced: UTF-8, Windows-1252, or one of the other
// code pages spreadsheets save in.
enum class CsvEncoding : uint8_t {
  kDetect,
  kUtf8,
  kWindows1252,
  kWindows1250,
  kWindows1251,
  kWindows1253,
  kWindows1254,
  kWindows1255,
  kWindows1256,
  kWindows1257,
  kWindows1258,
  kIso8859_1,
  kIso8859_2,
  kIso8859_15,
};
// "UTF-8", "Windows-1250" to "Windows-1258" (also "1250", "cp1250"),
// "ISO-8859-1", "-2", "-15" (also "Latin1", "Latin2", "Latin9") or "" /
// "detect", in either case.
bool CsvEncodingFromWord(std::string_view word, CsvEncoding& encoding);
// The encoding's name as the account and the screens show it.
std::string_view CsvEncodingName(CsvEncoding encoding);
// Every encoding a user may choose, in the order the screens list them.
std::span<const CsvEncoding> CsvEncodings();

// A CSV file holds no line longer than this; a longer one is not stored.
inline constexpr size_t kMaxCsvRecord = 64 * 1024;

// True when a file about to be imported as DOS text is a spreadsheet's CSV:
// no line of its first 20 holds a double quote (every DOS text field is
// quoted, so such a file would store nothing right), and they are separated
// values under a header line: the first line's values (two or more, by
// commas, semicolons or tabs) hold a letter each, and every other non-empty
// line has the same separator.
bool LooksLikeCsv(std::string_view fileName);
inline constexpr std::string_view kLooksLikeCsv =
    "This file looks like CSV from a spreadsheet: read it as CSV?";

class TextFileEndpoint : public exchange::ExchangeEndpoint {
 public:
  explicit TextFileEndpoint(std::string_view name);
  ~TextFileEndpoint() override;
  TextFileEndpoint(const TextFileEndpoint&) = delete;
  TextFileEndpoint& operator=(const TextFileEndpoint&) = delete;

  // The name as given, expanded to a full path and upper-cased.
  const std::string& FileName() const { return fileName_; }

  // Set before Begin; DOS text and detection by default.
  void SetKind(TextKind kind) { kind_ = kind; }
  TextKind Kind() const { return kind_; }
  void SetEncoding(CsvEncoding encoding) { encoding_ = encoding; }
  // The format's field names in code page 437, for the first line of a CSV
  // file; empty for a blank field.
  void SetFieldNames(std::vector<std::string> names) { fieldNames_ = std::move(names); }
  // The values of the CSV record just read, in code page 437.
  const std::vector<std::string>& RecordValues() const { return values_; }
  // The encoding a CSV import read its file in, once begun.
  bool ReadAsUtf8() const { return readUtf8_; }
  // The column separator a CSV import found, once begun.
  char Separator() const { return separator_; }

  // Opens the file in deny-none sharing mode: for reading as source, created
  // or truncated as target.
  bool Begin(bool asSource) override;
  bool Finish() override;
  bool NextRecord() override;
  bool StoreRecord() override;
  std::string GetField(uint16_t fieldId) override;
  void ReadField(uint16_t fieldId, std::string& value) override;
  // A view of the current line's value, good until the next line is read.
  std::string_view FieldText(uint16_t fieldId, std::string& scratch) override;
  void SetField(uint16_t fieldId, std::string_view value) override;
  bool Progress(int64_t& done, int64_t& total) const override;

 private:
  struct PendingLine {
    std::string text;
    std::string ending;
    int64_t number = 0;
  };

  // The next input byte without taking it: -1 at the end of the file (also
  // at a 1Ah) or after a read error.
  int Peek();
  bool Flush();
  void CloseFile();

  // One physical line without its end, at most `limit` bytes kept; `ending`
  // gets the line end as read ("" at the end of the file). False when there
  // is no line left.
  bool ReadLine(std::string& line, size_t limit, std::string& ending, bool& cut);
  bool NextDosRecord();
  bool NextCsvRecord();
  // The steps of a CSV record: its physical lines (a quoted value may run
  // over several), what is wrong with it, its values in code page 437.
  bool TakeLine(PendingLine& line);
  enum class CsvRead { kRecord, kGivenUp, kEnd };
  CsvRead ReadCsvLines(std::string& text, int64_t& number, CsvStatus& status);
  bool SkipCsvRecord(const std::string& text, int64_t number);
  bool DecodeCsvValues(std::string_view text, int64_t& replaced);
  // Reads the whole file once to tell its encoding, then starts it again.
  bool DetectEncoding();
  // An encoding the setting chose; false when it cannot be read here.
  bool UseChosenEncoding();
  // A workbook or other archive given as text: refused before a line is read.
  bool RefuseArchive();
  // The separator of a CSV file from its first lines (kept to be read
  // again); false when none fits them.
  bool FindSeparator();
  // The DOS text value of the column being written: a value that does not
  // fit the line or holds a line break is counted and named.
  void SetDosField(std::string_view value);
  std::string ColumnName(size_t column) const;
  // After a failed write: the file cut back to its whole lines.
  std::string KeepWholeLines(size_t written, uint16_t error);
  // The account, when there is one, hears of what the DOS reader skipped of
  // the line just read: told once the run has taken its fields, and only
  // looked for when the fields were not back to back or some were left.
  void CheckDosLine();
  // A line given up before the run sees it: counted, and the next one opened.
  // With `noted`, a skipped line is named in the account all the same.
  void GiveUpLine(int64_t line, bool skipped, std::string_view reason, bool noted = false);
  bool IsHeader(const std::vector<std::string>& values) const;
  void AppendHeader();

  TextKind kind_ = TextKind::kDos;
  CsvEncoding encoding_ = CsvEncoding::kDetect;
  std::unique_ptr<platform::dos::CharsetToUtf8> charset_;  // a code page other than 1252
  std::vector<std::string> fieldNames_;
  bool readUtf8_ = false;
  char separator_ = ',';
  int64_t nextLine_ = 1;             // physical number of the next line read
  std::deque<PendingLine> pending_;  // lines read ahead and given back
  std::vector<std::string> values_;  // the current CSV record, code page 437
  // Memory kept from record to record: the first line of a record and the
  // record's text as read, and the steps of converting a value.
  PendingLine firstLine_;
  std::string csvText_;
  std::string utf8_, converted_;
  size_t valueIndex_ = 0;
  bool firstRecord_ = true;
  size_t fieldsInLine_ = 0;  // CSV values of the line being written

  std::string openName_;  // expanded, as the file is opened
  std::string fileName_;  // expanded and upper-cased, as the user is shown it
  platform::dos::Handle handle_ = platform::dos::kNoHandle;
  bool inputMode_ = false;
  bool readError_ = false;
  bool atPhysicalEnd_ = false;

  std::string line_;            // the current line, at most 1023 characters
  // A DOS text line being written, its values put in place without the
  // bookkeeping of a string's appends.
  std::array<char, kMaxLineLength + 8> dosLine_{};
  size_t dosLineLength_ = 0;
  bool dosLineFull_ = false;    // a value of the line was left out, and every one after it
  size_t cursor_ = 0;           // where the next field search starts
  int64_t lineNumber_ = 0;      // of the DOS line in line_, 0 before the first
  bool lineIrregular_ = false;  // a field of it was not where the tracking program puts it

  std::vector<uint8_t> buffer_;  // input bytes read ahead, or output not yet written
  size_t bufferPos_ = 0;
  size_t bufferEnd_ = 0;
  // Output: lines in the buffer that the account counts as written already,
  // and the bytes of the CSV header before them.
  int64_t bufferedLines_ = 0;
  size_t bufferedHeader_ = 0;
  int64_t bytesRead_ = 0;  // input bytes taken from the file so far
  int64_t fileSize_ = 0;
  // Output: bytes and whole lines (the header aside) in the file so far.
  int64_t bytesWritten_ = 0;
  int64_t linesWritten_ = 0;
};

}  // namespace qel
