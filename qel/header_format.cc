// A format made from the first line of a CSV file.
#include "qel/header_format.h"

#include "util/text.h"

namespace qel {

// Only spaces, tabs and underscores go: "  chart_NUMBER " becomes "CHARTNUMBER". Punctuation
// stays, so "Chart No." gives "CHARTNO.", which needs its own entry in the alias list beside
// "CHARTNO".
std::string HeadingKey(std::string_view heading) {
  std::string key;
  for (char c : util::UpperText(heading))
    if (c != ' ' && c != '\t' && c != '_') key += c;
  return key;
}

bool HeadingNamesField(std::string_view heading, std::string_view fieldName) {
  const std::string key = HeadingKey(heading);
  if (key.empty()) return false;
  if (key == HeadingKey(fieldName)) return true;
  for (const ColumnAlias& alias : kColumnAliases)
    if (alias.heading == key && alias.fieldName == fieldName) return true;
  return false;
}

uint16_t FieldOfHeading(std::string_view heading, const exchange::FieldNameList& names) {
  // A field's own name before an alias, so a catalogue that has a field
  // called "Phone" gets that one.
  const std::string key = HeadingKey(heading);
  // A heading of blanks alone has an empty key and must not match a name whose key is empty too.
  if (key.empty()) return 0;
  // Id 0 is the blank field, so the search starts at 1.
  for (int id = 1; id < names.Count(); ++id)
    if (HeadingKey(names.At(id)) == key) return static_cast<uint16_t>(id);
  for (const ColumnAlias& alias : kColumnAliases) {
    if (alias.heading != key) continue;
    // The alias's field name is compared exactly, not by key. A catalogue without that field
    // leaves the heading unmatched.
    for (int id = 1; id < names.Count(); ++id)
      if (names.At(id) == alias.fieldName) return static_cast<uint16_t>(id);
  }
  return 0;
}

HeaderFormat FormatFromHeader(const std::string& textFileName, CsvEncoding encoding,
                              const exchange::FieldNameList& names) {
  HeaderFormat result;
  TextFileEndpoint text(textFileName);
  text.SetKind(TextKind::kCsv);
  text.SetEncoding(encoding);
  if (!text.Begin(true)) {
    result.problem = "it cannot be read";
    return result;
  }
  std::vector<std::string> headings;
  if (text.NextRecord()) headings = text.RecordValues();
  text.Finish();
  if (headings.empty()) {
    result.problem = "it holds no header line";
    return result;
  }
  bool named = false;
  for (size_t i = 0; i < headings.size(); ++i) {
    const uint16_t id = FieldOfHeading(headings[i], names);
    // Id 0 is stored too: each column needs its entry, or later columns would shift onto the wrong
    // fields.
    result.fields.push_back(id);
    named = named || id != 0;
    if (id == 0) {
      result.unmatched.push_back("column " + std::to_string(i + 1) + " (" +
                                 std::string(util::TrimmedView(headings[i])) + ")");
    }
  }
  // One named column is enough. With none, the all-blank format is dropped, but the unmatched list
  // stays filled.
  if (!named) {
    result.problem = "its first line names no field of the conversion type";
    result.fields.clear();
  }
  return result;
}

}  // namespace qel
