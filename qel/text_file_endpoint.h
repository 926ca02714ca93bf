// The text file side of every import and export, in one of two kinds.
//
// DOS text: one record per line; every field in double quotes; fields joined
// by commas, no comma after the last; no escape for a quote inside a value. A
// line holds at most 1023 characters; code page 437 both ways. What such a
// reader skips (characters outside quotes, a doubled quote, the end of a long
// line) is told in the run's account, so that a file of another shape does
// not go in wrong without a word.
//
// CSV (RFC 4180, as spreadsheets save it): see csv_record.h. The first line
// of an export holds the format's field names, and an import skips a first
// line that holds them. Files are read as UTF-8 or Windows-1252 and written
// as UTF-8 with a byte-order mark; inside, everything is code page 437. A
// malformed line is not stored (the account says why) and never runs into
// the next one.
//
// The endpoint knows nothing of what the fields mean: the order of GetField
// and SetField calls decides a value's column. Lines end in CR LF when
// written; on input CR LF, a bare LF and a bare CR all end a line, and in DOS
// text the byte 1Ah ends the file wherever it stands.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/endpoint.h"
#include "platform/dos/dos.h"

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
// else Windows-1252), or forced.
enum class CsvEncoding : uint8_t { kDetect, kUtf8, kWindows1252 };
// "UTF-8", "Windows-1252" (also "1252", "cp1252") or "" / "detect", in either case.
bool CsvEncodingFromWord(std::string_view word, CsvEncoding& encoding);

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
  // Reads the whole file once to tell its encoding, then starts it again.
  bool DetectEncoding();
  // The account, when there is one, hears of what the DOS reader skipped of
  // the line just read: told once the run has taken its fields, and only
  // looked for when the fields were not back to back or some were left.
  void CheckDosLine();
  // A line given up before the run sees it: counted, and the next one opened.
  // With `noted`, a skipped line is named in the account all the same.
  void GiveUpLine(int64_t line, bool skipped, std::string_view reason, bool noted = false);
  bool IsHeader(const std::vector<std::string>& values) const;
  void AppendHeader();

  struct PendingLine {
    std::string text;
    std::string ending;
    int64_t number;
  };

  TextKind kind_ = TextKind::kDos;
  CsvEncoding encoding_ = CsvEncoding::kDetect;
  std::vector<std::string> fieldNames_;
  bool readUtf8_ = false;
  int64_t nextLine_ = 1;             // physical number of the next line read
  std::deque<PendingLine> pending_;  // lines read ahead and given back
  std::vector<std::string> values_;  // the current CSV record, code page 437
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
};

}  // namespace qel
