// The values of one CSV record.
#include "qel/csv_record.h"

namespace qel {

CsvStatus ParseCsvRecord(std::string_view text, std::vector<std::string>& values, char separator) {
  // The strings of the record before are used again: most records have as
  // many values as the one before, and a value's string keeps its memory.
  size_t count = 0;
  const auto next = [&values, &count]() -> std::string& {
    if (count == values.size()) values.emplace_back();
    std::string& value = values[count++];
    value.clear();
    return value;
  };
  const auto done = [&values, &count](CsvStatus status) {
    values.resize(count);
    return status;
  };
  if (text.find('\0') != std::string_view::npos) return done(CsvStatus::kNulByte);
  size_t pos = 0;
  const size_t size = text.size();
  // Most records quote nothing: their values are what lies between the
  // separators.
  if (text.find('"') == std::string_view::npos) {
    while (true) {
      const size_t end = text.find(separator, pos);
      next().assign(text.substr(pos, end == std::string_view::npos ? end : end - pos));
      if (end == std::string_view::npos) return done(CsvStatus::kComplete);
      pos = end + 1;
    }
  }
  while (true) {
    std::string& value = next();
    if (pos < size && text[pos] == '"') {
      ++pos;
      while (true) {
        const size_t quote = text.find('"', pos);
        if (quote == std::string_view::npos) return done(CsvStatus::kOpenQuote);
        value.append(text.substr(pos, quote - pos));
        pos = quote + 1;
        if (pos < size && text[pos] == '"') {
          value.push_back('"');
          ++pos;
          continue;
        }
        break;
      }
      if (pos == size) return done(CsvStatus::kComplete);
      if (text[pos] != separator) return done(CsvStatus::kAfterQuote);
    } else {
      size_t end = pos;
      while (end < size && text[end] != separator) {
        if (text[end] == '"') return done(CsvStatus::kStrayQuote);
        ++end;
      }
      value.append(text.substr(pos, end - pos));
      pos = end;
      if (pos == size) return done(CsvStatus::kComplete);
    }
    ++pos;  // the separator
  }
}

std::string_view CsvStatusText(CsvStatus status) {
  switch (status) {
    case CsvStatus::kOpenQuote:
      return "a quote that never closes";
    case CsvStatus::kStrayQuote:
      return "a quote inside an unquoted value";
    case CsvStatus::kAfterQuote:
      return "characters after a closing quote";
    case CsvStatus::kNulByte:
      return "a NUL byte";
    case CsvStatus::kComplete:
      break;
  }
  return "";
}

void AppendCsvValue(std::string& line, std::string_view value) {
  const bool quoted = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quoted) {
    line += value;
    return;
  }
  line.push_back('"');
  for (char c : value) {
    if (c == '"') line.push_back('"');
    line.push_back(c);
  }
  line.push_back('"');
}

}  // namespace qel
