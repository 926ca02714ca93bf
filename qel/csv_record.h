// The values of one CSV record (RFC 4180), from its bytes as read.
//
// A value is quoted or not. Inside quotes a doubled quote is one quote, and
// commas and line ends belong to the value; outside quotes a value runs to
// the next comma (or the file's separator). A quote inside an unquoted value, characters after a
// closing quote and NUL bytes make the record malformed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

enum class CsvStatus {
  kComplete,    // the values are all there
  kOpenQuote,   // a quoted value is still open at the end of the text
  kStrayQuote,  // a quote inside an unquoted value
  kAfterQuote,  // characters between a closing quote and the next comma
  kNulByte,     // a NUL byte
};

// Splits `text` (a record, possibly several lines joined with their line
// ends) into values at `separator` (a comma, or the semicolon or tab a file
// was found to use).
CsvStatus ParseCsvRecord(std::string_view text, std::vector<std::string>& values,
                         char separator = ',');

// What a malformed record is told as in the run's account.
std::string_view CsvStatusText(CsvStatus status);

// A value as a CSV field: quoted when it holds a comma, a quote or a line
// end, or starts or ends with a blank; quotes doubled.
void AppendCsvValue(std::string& line, std::string_view value);

}  // namespace qel
