// The text file side of every import and export.
#include "qel/text_file_endpoint.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "qel/csv_record.h"
#include "qel/header_format.h"
#include "util/encoding.h"
#include "util/text.h"

namespace qel {

namespace dos = platform::dos;

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kMaxValue = 255;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool SameWord(std::string_view a, std::string_view b) {
  return util::UpperText(util::TrimmedView(a)) == util::UpperText(util::TrimmedView(b));
}

// A spreadsheet runs a cell that starts with one of these as a formula; an
// apostrophe before it makes the cell text, and is taken off on the way in.
bool StartsFormula(std::string_view value) {
  return !value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '@' ||
                            (value[0] == '-' && value.size() > 1 &&
                             !(value[1] >= '0' && value[1] <= '9') && value[1] != '.'));
}

}  // namespace

namespace {

// The first lines of the file (at most 20, none cut by the read), without a
// byte order mark; empty when it cannot be read.
std::vector<std::string> HeadLines(std::string_view fileName) {
  constexpr size_t kLinesLooked = 20;
  constexpr size_t kHeadBytes = 16 * 1024;
  std::vector<std::string> lines;
  const dos::Result opened =
      dos::Open(dos::FullPath(fileName), dos::kAccessRead | dos::kShareDenyNone);
  if (!opened.ok()) return lines;
  const auto handle = static_cast<dos::Handle>(opened.value);
  std::string head(kHeadBytes, '\0');
  const dos::Result read = dos::Read(handle, head.data(), static_cast<uint32_t>(head.size()));
  dos::Close(handle);
  if (!read.ok()) return lines;
  head.resize(static_cast<size_t>(read.value));
  if (head.starts_with(kByteOrderMark)) head.erase(0, kByteOrderMark.size());
  for (size_t pos = 0; pos < head.size() && lines.size() < kLinesLooked;) {
    size_t end = head.find_first_of("\r\n", pos);
    // A last line cut by the read is not looked at.
    if (end == std::string::npos && head.size() == kHeadBytes) break;
    if (end == std::string::npos) end = head.size();
    if (end > pos) lines.push_back(head.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The first of comma, semicolon and tab that the line holds; 0 for none.
char FirstSeparatorIn(std::string_view line) {
  for (char candidate : {',', ';', '\t'})
    if (line.find(candidate) != std::string_view::npos) return candidate;
  return 0;
}

// A header line: every heading holds a letter.
bool EveryHeadingHasALetter(std::string_view line, char separator) {
  for (size_t pos = 0; pos <= line.size();) {
    size_t end = line.find(separator, pos);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view heading = line.substr(pos, end - pos);
    if (std::none_of(heading.begin(), heading.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 static_cast<uint8_t>(c) >= 0x80;
        }))
      return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

bool LooksLikeCsv(std::string_view fileName) {
  const std::vector<std::string> lines = HeadLines(fileName);
  if (lines.empty()) return false;
  for (const std::string& line : lines)
    if (line.find('"') != std::string::npos) return false;
  const char separator = FirstSeparatorIn(lines.front());
  if (separator == 0 || !EveryHeadingHasALetter(lines.front(), separator)) return false;
  return std::all_of(lines.begin(), lines.end(), [separator](const std::string& line) {
    return line.find(separator) != std::string::npos;
  });
}

std::string_view TextKindName(TextKind kind) {
  return kind == TextKind::kCsv ? "CSV" : "DOS text";
}

bool TextKindFromWord(std::string_view word, TextKind& kind) {
  const std::string upper = util::UpperText(util::TrimmedView(word));
  if (upper == "CSV") {
    kind = TextKind::kCsv;
  } else if (upper == "DOS") {
    kind = TextKind::kDos;
  } else {
    return false;
  }
  return true;
}

namespace {

struct EncodingName {
  CsvEncoding encoding;
  std::string_view name;     // as shown
  std::string_view charset;  // as the C library names it; empty: converted here
};

constexpr EncodingName kEncodings[] = {
    {CsvEncoding::kDetect, "detect", ""},
    {CsvEncoding::kUtf8, "UTF-8", ""},
    {CsvEncoding::kWindows1252, "Windows-1252", ""},
    {CsvEncoding::kWindows1250, "Windows-1250", "WINDOWS-1250"},
    {CsvEncoding::kWindows1251, "Windows-1251", "WINDOWS-1251"},
    {CsvEncoding::kWindows1253, "Windows-1253", "WINDOWS-1253"},
    {CsvEncoding::kWindows1254, "Windows-1254", "WINDOWS-1254"},
    {CsvEncoding::kWindows1255, "Windows-1255", "WINDOWS-1255"},
    {CsvEncoding::kWindows1256, "Windows-1256", "WINDOWS-1256"},
    {CsvEncoding::kWindows1257, "Windows-1257", "WINDOWS-1257"},
    {CsvEncoding::kWindows1258, "Windows-1258", "WINDOWS-1258"},
    {CsvEncoding::kIso8859_1, "ISO-8859-1", "ISO-8859-1"},
    {CsvEncoding::kIso8859_2, "ISO-8859-2", "ISO-8859-2"},
    {CsvEncoding::kIso8859_15, "ISO-8859-15", "ISO-8859-15"},
};

const EncodingName& EncodingOf(CsvEncoding encoding) {
  for (const EncodingName& e : kEncodings)
    if (e.encoding == encoding) return e;
  return kEncodings[0];
}

// Other ways users write the names: "UTF8", "cp1250", "1250", "Latin2".
std::string CanonicalEncodingWord(std::string upper) {
  if (upper == "UTF8") return "UTF-8";
  if (upper == "LATIN1") return "ISO-8859-1";
  if (upper == "LATIN2") return "ISO-8859-2";
  if (upper == "LATIN9") return "ISO-8859-15";
  if (upper.starts_with("CP")) upper.erase(0, 2);
  if (upper.size() == 4 && upper.starts_with("125")) return "WINDOWS-" + upper;
  if (upper.starts_with("ISO8859-")) upper.insert(3, "-");
  if (upper.starts_with("ISO-8859") && upper.size() > 8 && upper[8] != '-') upper.insert(8, "-");
  return upper;
}

}  // namespace

bool CsvEncodingFromWord(std::string_view word, CsvEncoding& encoding) {
  const std::string upper = CanonicalEncodingWord(util::UpperText(util::TrimmedView(word)));
  if (upper.empty()) {
    encoding = CsvEncoding::kDetect;
    return true;
  }
  for (const EncodingName& e : kEncodings) {
    if (util::UpperText(e.name) == upper) {
      encoding = e.encoding;
      return true;
    }
  }
  return false;
}

std::string_view CsvEncodingName(CsvEncoding encoding) {
  return EncodingOf(encoding).name;
}

std::span<const CsvEncoding> CsvEncodings() {
  static const std::vector<CsvEncoding> all = [] {
    std::vector<CsvEncoding> list;
    for (const EncodingName& e : kEncodings) list.push_back(e.encoding);
    return list;
  }();
  return all;
}

TextFileEndpoint::TextFileEndpoint(std::string_view name) {
  openName_ = dos::FullPath(name);
  fileName_ = util::UpperText(openName_);
  if (fileName_.size() > kMaxValue) fileName_.resize(kMaxValue);
  line_.reserve(kMaxLineLength + 1);
}

TextFileEndpoint::~TextFileEndpoint() {
  CloseFile();
}

void TextFileEndpoint::CloseFile() {
  if (handle_ == dos::kNoHandle) return;
  dos::Close(handle_);
  handle_ = dos::kNoHandle;
}

bool TextFileEndpoint::Begin(bool asSource) {
  CloseFile();
  ClearFailure();
  inputMode_ = asSource;
  readError_ = false;
  atPhysicalEnd_ = false;
  line_.clear();
  dosLineLength_ = 0;
  dosLineFull_ = false;
  cursor_ = 0;
  buffer_.assign(kBufferSize, 0);
  bufferPos_ = bufferEnd_ = bufferedHeader_ = 0;
  bufferedLines_ = 0;
  bytesRead_ = fileSize_ = 0;
  nextLine_ = 1;
  pending_.clear();
  values_.clear();
  valueIndex_ = 0;
  firstRecord_ = true;
  lineNumber_ = 0;
  lineIrregular_ = false;
  fieldsInLine_ = 0;
  readUtf8_ = false;
  separator_ = ',';
  charset_.reset();
  bytesWritten_ = linesWritten_ = 0;

  const dos::Result opened = asSource ? dos::Open(openName_, dos::kAccessRead | dos::kShareDenyNone)
                                      : dos::Create(openName_);
  if (!opened.ok()) {
    NoteFailure(fileName_, opened.error);
    return false;
  }
  handle_ = static_cast<dos::Handle>(opened.value);
  if (asSource) {
    // The size only feeds the progress line; a file whose size cannot be
    // told is still read.
    const dos::Result end = dos::Seek(handle_, 0, dos::kSeekEnd);
    const dos::Result start = dos::Seek(handle_, 0, dos::kSeekStart);
    if (!start.ok()) {
      NoteFailure(fileName_, start.error);
      CloseFile();
      return false;
    }
    fileSize_ = end.ok() ? end.value : 0;
    if (!RefuseArchive() || (kind_ == TextKind::kCsv && (!DetectEncoding() || !FindSeparator()))) {
      CloseFile();
      return false;
    }
  } else if (kind_ == TextKind::kCsv) {
    AppendHeader();
  }
  return true;
}

bool TextFileEndpoint::RefuseArchive() {
  constexpr std::string_view kZipMagic = "PK\x03\x04";
  char head[4] = {};
  const dos::Result r = dos::Read(handle_, head, sizeof head);
  const dos::Result start = dos::Seek(handle_, 0, dos::kSeekStart);
  if (!r.ok() || !start.ok()) {
    NoteFailure(fileName_, r.ok() ? start.error : r.error);
    return false;
  }
  if (std::string_view(head, static_cast<size_t>(r.value)) != kZipMagic) return true;
  NoteFailure(fileName_, 0,
              "the file is a ZIP archive (a spreadsheet workbook such as .xlsx), not text: "
              "save it from the spreadsheet as CSV");
  return false;
}

bool TextFileEndpoint::UseChosenEncoding() {
  if (const std::string_view charset = EncodingOf(encoding_).charset; !charset.empty()) {
    charset_ = std::make_unique<dos::CharsetToUtf8>(std::string(charset));
    if (!charset_->Usable()) {
      NoteFailure(fileName_, 0,
                  "this system cannot read " + std::string(CsvEncodingName(encoding_)) +
                      " (the C library has no conversion for it)");
      return false;
    }
  }
  readUtf8_ = encoding_ == CsvEncoding::kUtf8;
  return true;
}

namespace {

// Whether every byte of `text` is below 80h, a word at a time.
bool Ascii(std::string_view text) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<uint8_t>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

// What the file's bytes tell of its encoding, read a piece at a time.
struct Utf8Scan {
  std::string tail;  // bytes of a character the last read cut
  bool valid = true, high = false;
  bool wellFormedHigh = false;  // UTF-8 characters of more than a byte before any bad one

  // False once the file cannot be UTF-8 (Windows-1252, whatever follows).
  bool Take(std::string_view chunk) {
    const bool chunkHigh = !Ascii(chunk);
    high = high || chunkHigh;
    // A piece of plain ASCII after whole characters leaves nothing to check.
    if (valid && (chunkHigh || !tail.empty())) {
      const std::string text = tail + std::string(chunk);
      const size_t whole = util::ValidUtf8Prefix(text, true);
      wellFormedHigh = wellFormedHigh || std::any_of(text.begin(), text.begin() + whole,
                                                     [](char c) { return (c & 0x80) != 0; });
      // What is left may be the start of a character the next read completes.
      tail = text.substr(whole);
      if (tail.size() >= 4 || util::ValidUtf8Prefix(tail, false) != tail.size()) valid = false;
    }
    return valid;
  }
};

}  // namespace

bool TextFileEndpoint::DetectEncoding() {
  if (encoding_ != CsvEncoding::kDetect) return UseChosenEncoding();
  Utf8Scan scan;
  for (bool first = true;; first = false) {
    const dos::Result r = dos::Read(handle_, buffer_.data(), kBufferSize);
    if (!r.ok()) {
      NoteFailure(fileName_, r.error);
      return false;
    }
    const size_t count = static_cast<size_t>(r.value);
    std::string_view chunk(reinterpret_cast<const char*>(buffer_.data()), count);
    if (first && chunk.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      scan.valid = scan.high = true;
      break;
    }
    if (count == 0) {
      scan.valid = scan.valid && scan.tail.empty();
      break;
    }
    if (!scan.Take(chunk)) break;
  }
  const bool valid = scan.valid, wellFormedHigh = scan.wellFormedHigh;
  readUtf8_ = valid && scan.high;
  // Read as Windows-1252, a file that is UTF-8 but for a stray byte shows
  // every accented letter wrongly: the user must hear of it.
  if (!valid && wellFormedHigh && Account()) {
    Account()->LineWarning(
        "the file holds UTF-8 characters but is not valid UTF-8 throughout: read as "
        "Windows-1252, so its accented letters may be wrong (set VESTRA_CSV_ENCODING=UTF-8 to "
        "read it as UTF-8)");
  }
  const dos::Result start = dos::Seek(handle_, 0, dos::kSeekStart);
  if (!start.ok()) {
    NoteFailure(fileName_, start.error);
    return false;
  }
  bufferPos_ = bufferEnd_ = 0;
  return true;
}

namespace {

std::string_view SeparatorWords(char separator) {
  if (separator == ';') return "semicolons";
  if (separator == '\t') return "tabs";
  return "commas";
}

// How many records of the sample have each number of columns when split at
// `separator`: the count above 1 that most of them share, and how many do.
struct ColumnCount {
  int lines = 0;    // records sharing the count
  int records = 0;  // records in the sample
};

ColumnCount CommonColumnCount(std::string_view sample, char separator) {
  std::map<int, int> counts;
  ColumnCount result;
  int columns = 1;
  bool quoted = false, empty = true;
  for (const char c : sample) {
    if (c == '"') {
      quoted = !quoted;
      empty = false;
    } else if (!quoted && c == separator) {
      ++columns;
      empty = false;
    } else if (!quoted && c == '\n') {
      if (!empty) {
        ++counts[columns];
        ++result.records;
      }
      columns = 1;
      empty = true;
    } else if (c != ' ') {
      empty = false;
    }
  }
  for (const auto& [n, lines] : counts)
    if (n > 1 && lines > result.lines) result.lines = lines;
  return result;
}

}  // namespace

bool TextFileEndpoint::FindSeparator() {
  constexpr int kSampleLines = 20;
  std::string sample;
  for (int i = 0; i < kSampleLines; ++i) {
    PendingLine line;
    bool cut = false;
    if (!ReadLine(line.text, kMaxCsvRecord, line.ending, cut)) break;
    line.number = nextLine_++;
    if (cut) line.text.resize(kMaxCsvRecord + 1);  // marks it too long
    sample += line.text;
    sample += '\n';
    pending_.push_back(std::move(line));
  }
  if (readError_) return false;
  // A comma wins a tie; a file of one column is read as it stands.
  ColumnCount best;
  for (const char separator : {',', ';', '\t'}) {
    const ColumnCount count = CommonColumnCount(sample, separator);
    best.records = count.records;
    if (count.lines > best.lines) {
      best.lines = count.lines;
      separator_ = separator;
    }
  }
  if (best.lines > 0 && best.lines * 2 < best.records) {
    NoteFailure(fileName_, 0,
                "no column separator fits the first lines: commas, semicolons and tabs "
                "each split them into differing numbers of columns");
    return false;
  }
  if (Account()) {
    const std::string_view encoding = encoding_ == CsvEncoding::kDetect
                                          ? (readUtf8_ ? "UTF-8" : "Windows-1252")
                                          : CsvEncodingName(encoding_);
    Account()->Tell("read as " + std::string(encoding) + ", columns separated by " +
                    std::string(SeparatorWords(separator_)));
  }
  return true;
}

bool TextFileEndpoint::Finish() {
  if (handle_ == dos::kNoHandle) return false;
  // A run that stopped early still hears of its last line.
  if (inputMode_ && kind_ == TextKind::kDos) CheckDosLine();
  bool ok = inputMode_ || Flush();
  const dos::Result closed = dos::Close(handle_);
  handle_ = dos::kNoHandle;
  if (!closed.ok()) {
    NoteFailure(fileName_, closed.error);
    ok = false;
  }
  return ok;
}

namespace {

// Where the line's bytes in [from, end) stop: at CR, LF or (for a DOS file)
// the end-of-file mark, or at end. A search per character, each one over
// the whole line at once.
const uint8_t* LineStop(const uint8_t* from, const uint8_t* end, bool stopAtEnd) {
  const auto until = [from](const uint8_t* stop, uint8_t c) {
    const void* at = std::memchr(from, c, static_cast<size_t>(stop - from));
    return at != nullptr ? static_cast<const uint8_t*>(at) : stop;
  };
  const uint8_t* stop = until(until(end, '\n'), '\r');
  return stopAtEnd ? until(stop, kEndOfFile) : stop;
}

}  // namespace

int TextFileEndpoint::Peek() {
  if (bufferPos_ == bufferEnd_) {
    if (atPhysicalEnd_ || readError_ || handle_ == dos::kNoHandle) return -1;
    const dos::Result r = dos::Read(handle_, buffer_.data(), kBufferSize);
    if (!r.ok()) {
      readError_ = true;
      NoteFailure(fileName_, r.error);
      return -1;
    }
    bufferPos_ = 0;
    bufferEnd_ = static_cast<size_t>(r.value);
    if (bufferEnd_ == 0) {
      atPhysicalEnd_ = true;
      return -1;
    }
  }
  const uint8_t c = buffer_[bufferPos_];
  return c == kEndOfFile && kind_ == TextKind::kDos ? -1 : c;
}

bool TextFileEndpoint::ReadLine(std::string& line, size_t limit, std::string& ending, bool& cut) {
  line.clear();
  ending.clear();
  cut = false;
  if (Peek() < 0) return false;
  const bool stopAtEnd = kind_ == TextKind::kDos;
  int c;
  // The line's bytes, a buffer's worth at a time, up to its end.
  for (;;) {
    while ((c = Peek()) >= 0 && c != '\r' && c != '\n') {
      const uint8_t* from = buffer_.data() + bufferPos_;
      const uint8_t* end = buffer_.data() + bufferEnd_;
      const uint8_t* stop = LineStop(from, end, stopAtEnd);
      const size_t length = static_cast<size_t>(stop - from);
      const size_t kept = std::min(length, limit - std::min(line.size(), limit));
      if (kept < length) cut = true;
      line.append(reinterpret_cast<const char*>(from), kept);
      bufferPos_ += length;
      bytesRead_ += static_cast<int64_t>(length);
    }
    if (c != '\r') break;
    ++bufferPos_;
    ++bytesRead_;
    c = Peek();
    // A CSV line ends at CR LF or LF: a bare CR is a byte of the value it
    // stands in, and must not split the record in two.
    if (kind_ != TextKind::kCsv || c < 0 || c == '\n') {
      ending = "\r";
      break;
    }
    if (line.size() < limit) {
      line.push_back('\r');
    } else {
      cut = true;
    }
  }
  if (c == '\n') {
    ++bufferPos_;
    ++bytesRead_;
    ending += "\n";
  }
  return true;
}

bool TextFileEndpoint::NextRecord() {
  if (!inputMode_) return false;
  return kind_ == TextKind::kCsv ? NextCsvRecord() : NextDosRecord();
}

bool TextFileEndpoint::NextDosRecord() {
  std::string ending;
  bool cut = false;
  CheckDosLine();
  cursor_ = 0;
  lineIrregular_ = false;
  lineNumber_ = 0;
  if (!ReadLine(line_, kMaxLineLength, ending, cut)) return false;
  lineNumber_ = nextLine_++;
  // The line is a NUL-terminated string: a NUL byte ends what is seen of it.
  const size_t nul = line_.find('\0');
  if (nul != std::string::npos) line_.resize(nul);
  if (Account()) {
    Account()->SetLine(lineNumber_);
    if (cut) {
      Account()->LinePartlyStored("longer than " + std::to_string(kMaxLineLength) +
                                  " characters: the rest of the line was skipped");
    }
  }
  return !readError_;
}

void TextFileEndpoint::CheckDosLine() {
  if (!Account() || lineNumber_ == 0 || (!lineIrregular_ && cursor_ >= line_.size())) return;
  exchange::RunAccount& account = *Account();
  // The run has opened the next line meanwhile; a warning leaves its
  // outcome alone.
  const int64_t current = account.CurrentLine();
  account.SetLine(lineNumber_);
  // Quoted values are jumped over whole; only what lies between them is
  // looked at, so the check costs little on the tracking program's lines.
  bool outside = false, doubled = false;
  size_t pos = 0;
  size_t lastClose = std::string::npos;
  while (true) {
    const size_t open = line_.find('"', pos);
    const size_t end = open == std::string::npos ? line_.size() : open;
    for (size_t i = pos; i < end && !outside; ++i) {
      const char c = line_[i];
      outside = c != ' ' && c != '\t' && c != ',';
    }
    if (open == std::string::npos) break;
    if (lastClose != std::string::npos && lastClose + 1 == open) doubled = true;
    const size_t close = line_.find('"', open + 1);
    if (close == std::string::npos) break;
    lastClose = close;
    pos = close + 1;
  }
  if (outside) {
    account.LineWarning("characters outside quotes were skipped; the file looks like CSV");
  }
  if (doubled) account.LineWarning("a doubled quote ended a value; the file looks like CSV");
  account.SetLine(current);
  lineNumber_ = 0;
}

void TextFileEndpoint::GiveUpLine(int64_t line, bool skipped, std::string_view reason, bool noted) {
  exchange::RunAccount* account = Account();
  if (!account) return;
  account->SetLine(line);
  if (skipped && noted) {
    account->LineSkippedNoted(reason);
  } else if (skipped) {
    account->LineSkipped(reason);
  } else {
    account->LineNotStored(reason);
  }
  account->EndLine();
  account->BeginLine(line);
}

bool TextFileEndpoint::IsHeader(const std::vector<std::string>& values) const {
  // A blank field's column may be headed by anything; a line of the names
  // needs at least one real name.
  bool named = false;
  for (size_t i = 0; i < std::max(values.size(), fieldNames_.size()); ++i) {
    const std::string_view value = i < values.size() ? std::string_view(values[i]) : "";
    const std::string_view name = i < fieldNames_.size() ? std::string_view(fieldNames_[i]) : "";
    if (i < fieldNames_.size() && util::TrimmedView(name).empty()) continue;
    if (!SameWord(value, name) && !HeadingNamesField(value, name)) return false;
    named = true;
  }
  return named;
}

bool TextFileEndpoint::TakeLine(PendingLine& line) {
  // One given back first, else one from the file.
  if (!pending_.empty()) {
    line = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }
  bool cut = false;
  if (!ReadLine(line.text, kMaxCsvRecord, line.ending, cut)) return false;
  line.number = nextLine_++;
  if (cut) line.text.resize(kMaxCsvRecord + 1);  // marks it too long
  return true;
}

TextFileEndpoint::CsvRead TextFileEndpoint::ReadCsvLines(std::string& text, int64_t& number,
                                                         CsvStatus& status) {
  // The record's first line is read into `first`, whose strings serve every
  // record: most records are one line, and need no memory of their own.
  PendingLine& first = firstLine_;
  if (!TakeLine(first) || readError_) return CsvRead::kEnd;
  if (first.number == 1 && first.text.starts_with(kByteOrderMark)) {
    first.text.erase(0, kByteOrderMark.size());
  }
  number = first.number;
  text.swap(first.text);
  status = ParseCsvRecord(text, values_, separator_);
  // A quoted value may hold line ends: the record goes on on the next line.
  std::vector<PendingLine> more;
  while (status == CsvStatus::kOpenQuote && text.size() <= kMaxCsvRecord) {
    PendingLine next;
    if (!TakeLine(next)) break;
    text += more.empty() ? first.ending : more.back().ending;
    text += next.text;
    more.push_back(std::move(next));
    status = ParseCsvRecord(text, values_, separator_);
  }
  if (readError_) return CsvRead::kEnd;
  if (text.size() > kMaxCsvRecord) {
    status = CsvStatus::kOpenQuote;
    if (more.empty()) {
      GiveUpLine(number, false, "longer than " + std::to_string(kMaxCsvRecord) + " characters");
      return CsvRead::kGivenUp;
    }
  }
  if (status != CsvStatus::kComplete) {
    // The lines after the first are read again on their own, so that a
    // broken line never takes the next ones with it.
    for (size_t i = more.size(); i-- > 0;) pending_.push_front(std::move(more[i]));
    GiveUpLine(number, false, CsvStatusText(status));
    return CsvRead::kGivenUp;
  }
  return CsvRead::kRecord;
}

bool TextFileEndpoint::SkipCsvRecord(const std::string& text, int64_t number) {
  if (values_.size() == 1 && values_[0].empty() && text.empty()) {
    GiveUpLine(number, true, "empty line");
    return true;
  }
  // Programs of the DOS days end a file with Ctrl-Z; elsewhere it is data.
  if (text == "\x1A") {
    GiveUpLine(number, true, "end-of-file mark");
    return true;
  }
  return false;
}

bool TextFileEndpoint::DecodeCsvValues(std::string_view text, int64_t& replaced) {
  const util::SourceEncoding encoding =
      readUtf8_ || charset_ ? util::SourceEncoding::kUtf8 : util::SourceEncoding::kWindows1252;
  // Plain ASCII is the same bytes in code page 437, whichever of the
  // encodings read it: most values of most files need no conversion.
  const bool ascii = Ascii(text);
  for (std::string& value : values_) {
    if (!ascii && !Ascii(value)) {
      if (charset_) {
        if (!charset_->Convert(value, utf8_)) return false;
        value.swap(utf8_);
      }
      if (!util::ToCp437(value, encoding, converted_, replaced)) return false;
      value.swap(converted_);
    }
    if (value.size() > 1 && value[0] == '\'' && StartsFormula(std::string_view(value).substr(1)))
      value.erase(0, 1);
  }
  return true;
}

bool TextFileEndpoint::NextCsvRecord() {
  std::string& text = csvText_;
  while (true) {
    int64_t number = 0;
    CsvStatus status = CsvStatus::kComplete;
    const CsvRead read = ReadCsvLines(text, number, status);
    if (read == CsvRead::kEnd) return false;
    const bool firstLine = firstRecord_;
    firstRecord_ = false;
    if (read == CsvRead::kGivenUp || SkipCsvRecord(text, number)) continue;
    int64_t replaced = 0;
    if (!DecodeCsvValues(text, replaced)) {
      const std::string_view name = charset_ ? CsvEncodingName(encoding_) : "UTF-8";
      GiveUpLine(number, false, "not valid " + std::string(name));
      continue;
    }
    if (firstLine && IsHeader(values_)) {
      GiveUpLine(number, true, "the header line: it holds the format's field names", true);
      continue;
    }
    valueIndex_ = 0;
    if (exchange::RunAccount* account = Account()) {
      account->SetLine(number);
      if (replaced > 0) account->CharacterReplaced(replaced);
    }
    return true;
  }
}

std::string TextFileEndpoint::GetField(uint16_t fieldId) {
  std::string value;
  ReadField(fieldId, value);
  return value;
}

void TextFileEndpoint::ReadField(uint16_t fieldId, std::string& value) {
  value.assign(FieldText(fieldId, value));
}

std::string_view TextFileEndpoint::FieldText(uint16_t, std::string&) {
  if (kind_ == TextKind::kCsv) {
    if (valueIndex_ >= values_.size()) return {};
    std::string_view value = values_[valueIndex_++];
    if (value.size() > kMaxValue) {
      value = value.substr(0, kMaxValue);
      if (Account()) Account()->ValueCut("a value cut to 255 characters");
    }
    return value;
  }
  // Most values open where the last one's comma left off, and close just
  // before the next comma: those two places need no search.
  size_t open = cursor_;
  if (open >= line_.size() || line_[open] != '"') open = line_.find('"', cursor_);
  if (open == std::string::npos) return {};
  const size_t close = line_.find('"', open + 1);
  if (close == std::string::npos) return {};
  if (close - open - 1 > kMaxValue && Account())
    Account()->ValueCut("a value cut to 255 characters");
  const std::string_view value =
      std::string_view(line_).substr(open + 1, std::min(close - open - 1, kMaxValue));
  const size_t comma =
      close + 1 < line_.size() && line_[close + 1] == ',' ? close + 1 : line_.find(',', close);
  // The tracking program's fields stand back to back: "a","b". Anything else
  // is looked at closely once the line is done.
  if (open != cursor_ ||
      (comma != close + 1 && !(comma == std::string::npos && close + 1 == line_.size()))) {
    lineIrregular_ = true;
  }
  cursor_ = comma == std::string::npos ? line_.size() : comma + 1;
  return value;
}

void TextFileEndpoint::AppendHeader() {
  line_ = kByteOrderMark;
  if (!fieldNames_.empty()) {
    for (size_t i = 0; i < fieldNames_.size(); ++i) {
      if (i > 0) line_.push_back(',');
      AppendCsvValue(line_, util::Cp437ToUtf8(util::TrimmedView(fieldNames_[i])));
    }
    line_ += "\r\n";
  }
  std::memcpy(buffer_.data(), line_.data(), line_.size());
  bufferEnd_ = bufferedHeader_ = line_.size();
  line_.clear();
}

void TextFileEndpoint::SetField(uint16_t, std::string_view value) {
  if (kind_ == TextKind::kCsv) {
    if (fieldsInLine_++ > 0) line_.push_back(',');
    std::string text = util::Cp437ToUtf8(util::TrimmedView(value));
    if (StartsFormula(text)) text.insert(0, 1, '\'');
    AppendCsvValue(line_, text);
    return;
  }
  SetDosField(value);
}

std::string TextFileEndpoint::ColumnName(size_t column) const {
  const std::string_view name =
      column < fieldNames_.size() ? util::TrimmedView(fieldNames_[column]) : std::string_view();
  return name.empty() ? "column " + std::to_string(column + 1) : std::string(name);
}

void TextFileEndpoint::SetDosField(std::string_view value) {
  const size_t column = fieldsInLine_++;
  const std::string_view text = util::TrimmedView(value);
  constexpr std::string_view kCsvCarries = " (CSV carries the line whole)";
  // Once a value is left out, so are the ones after it: appended in its
  // place, a later value would be read back into the wrong field.
  if (dosLineFull_ || dosLineLength_ + text.size() + 5 > kMaxLineLength + 1) {
    if (Account() && !dosLineFull_) {
      Account()->ValueSkipped(ColumnName(column) + " and the values after it left out: a DOS " +
                              "text line holds " + std::to_string(kMaxLineLength) + " characters" +
                              std::string(kCsvCarries));
    } else if (Account()) {
      Account()->ValueSkipped();
    }
    dosLineFull_ = true;
    return;
  }
  char* out = dosLine_.data() + dosLineLength_;
  out[0] = '"';
  std::memcpy(out + 1, text.data(), text.size());
  out[text.size() + 1] = '"';
  out[text.size() + 2] = ',';
  dosLineLength_ += text.size() + 3;
  // One pass over the value for the three characters that need a word; the
  // values of an export are short, and a search call apiece cost more than
  // the copy.
  bool special = false;
  for (const char c : text) special |= (c == '\r') | (c == '\n') | (c == '"');
  if (!special) return;
  // A line break would end the line: it goes out as a blank.
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    std::replace_if(
        out + 1, out + 1 + text.size(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (Account())
      Account()->ValueSkipped(ColumnName(column) + " holds a line break, written as a blank" +
                              std::string(kCsvCarries));
  }
  if (text.find('"') != std::string_view::npos && Account()) {
    Account()->ValueSkipped(ColumnName(column) +
                            " holds a double quote, which ends the value when DOS text is read" +
                            std::string(kCsvCarries));
  }
}

bool TextFileEndpoint::StoreRecord() {
  auto clear = [this] {
    line_.clear();
    dosLineLength_ = 0;
    fieldsInLine_ = 0;
    dosLineFull_ = false;
  };
  if (inputMode_ || handle_ == dos::kNoHandle) {
    clear();
    return false;
  }
  // A record of one empty value is not an empty line, which is skipped.
  if (kind_ == TextKind::kCsv && line_.empty() && fieldsInLine_ > 0) line_ = "\"\"";
  std::string_view text = line_;
  // A DOS line loses the comma after its last value.
  if (kind_ == TextKind::kDos) text = {dosLine_.data(), dosLineLength_ - (dosLineLength_ > 0)};
  if (bufferEnd_ + text.size() + 2 > buffer_.size() && !Flush()) {
    clear();
    // Not written: the line is not counted.
    if (Account()) Account()->DropLine();
    return false;
  }
  if (text.size() + 2 > buffer_.size()) buffer_.resize(text.size() + 2);
  std::memcpy(buffer_.data() + bufferEnd_, text.data(), text.size());
  bufferEnd_ += text.size();
  buffer_[bufferEnd_++] = '\r';
  buffer_[bufferEnd_++] = '\n';
  ++bufferedLines_;
  clear();
  return true;
}

bool TextFileEndpoint::Flush() {
  if (bufferEnd_ == 0) return !Failed();
  const uint32_t count = static_cast<uint32_t>(bufferEnd_);
  bufferEnd_ = 0;
  const dos::Result r = dos::Write(handle_, buffer_.data(), count);
  if (r.ok() && r.value == count) {
    bytesWritten_ += count;
    linesWritten_ += bufferedLines_;
    bufferedLines_ = 0;
    bufferedHeader_ = 0;
    return true;
  }
  // The lines the file did not take whole were counted as written when they
  // were buffered; the account must not say they are in the file.
  const size_t written = r.ok() ? static_cast<size_t>(r.value) : 0;
  int64_t whole = 0;
  size_t wholeBytes = 0;
  for (size_t i = 0; i < written; ++i) {
    if (buffer_[i] != '\n') continue;
    wholeBytes = i + 1;
    if (i >= bufferedHeader_) ++whole;
  }
  if (Account()) Account()->LinesUnwritten(bufferedLines_ - whole);
  linesWritten_ += whole;
  bufferedLines_ = 0;
  bufferedHeader_ = 0;
  const uint16_t error = r.ok() ? kErrDiskFull : r.error;
  NoteFailure(fileName_, error, KeepWholeLines(wholeBytes, error));
  return false;
}

std::string TextFileEndpoint::KeepWholeLines(size_t wholeBytes, uint16_t error) {
  // DOS has no error code of its own for a full disk on a write: it comes
  // back short, and the endpoint reports the extended error for it.
  const std::string_view text =
      error == kErrDiskFull ? std::string_view("disk full") : dos::DosErrorText(error);
  std::string cause = "DOS error " + std::to_string(error);
  if (!text.empty()) cause += ": " + std::string(text);
  // A cut line read back would store a cut value: it is taken off.
  const int64_t keep = bytesWritten_ + static_cast<int64_t>(wholeBytes);
  if (linesWritten_ == 0) {
    CloseFile();
    if (dos::Delete(openName_).ok()) return cause + "; the file was removed: it held no whole line";
    return cause + "; the file holds no whole line";
  }
  const dos::Result at = dos::Seek(handle_, keep, dos::kSeekStart);
  const dos::Result cut = at.ok() ? dos::Write(handle_, nullptr, 0) : at;
  bytesWritten_ = keep;
  const std::string lines =
      std::to_string(linesWritten_) + (linesWritten_ == 1 ? " line" : " lines");
  if (!cut.ok()) return cause + "; the file holds " + lines + " and part of the next";
  return cause + "; the file holds its first " + lines + ", each whole";
}

bool TextFileEndpoint::Progress(int64_t& done, int64_t& total) const {
  if (!inputMode_ || fileSize_ <= 0) return false;
  done = bytesRead_;
  total = fileSize_;
  return true;
}

}  // namespace qel
