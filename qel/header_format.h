// A format made from the first line of a CSV file: the n-th entry is the
// field the n-th column's heading names.
//
// A heading names a field when it equals the field's name with case, blanks
// and underscores ignored, or is one of the names spreadsheets commonly give
// the field ("DOB", "Surname", "Zip", ...: kColumnAliases, the one list of
// them). A column whose heading names no field becomes the blank field, and
// is listed, so that the user sees what an import will leave out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/field_names.h"
#include "qel/exchanger_state.h"
#include "qel/text_file_endpoint.h"

namespace qel {

struct ColumnAlias {
  std::string_view heading;    // as compared: upper case, no blanks or underscores
  std::string_view fieldName;  // the catalogue's name
};

inline constexpr ColumnAlias kColumnAliases[] = {
    {"DOB", "Birth Date"},        {"DATEOFBIRTH", "Birth Date"}, {"BIRTHDAY", "Birth Date"},
    {"SURNAME", "Last Name"},     {"FAMILYNAME", "Last Name"},   {"FORENAME", "First Name"},
    {"GIVENNAME", "First Name"},  {"ZIP", "Zip Code"},           {"POSTCODE", "Zip Code"},
    {"POSTALCODE", "Zip Code"},   {"PHONE", "Home Phone"},       {"TELEPHONE", "Home Phone"},
    {"SSN", "Social Security #"}, {"CHARTNO", "Chart Number"},   {"CHARTNO.", "Chart Number"},
    {"CHART#", "Chart Number"},
};

// The heading as compared: upper-cased, blanks and underscores dropped.
std::string HeadingKey(std::string_view heading);
// True when the heading names the field: by its name or by an alias of it.
bool HeadingNamesField(std::string_view heading, std::string_view fieldName);
// The field the heading names, 0 (the blank field) when none.
uint16_t FieldOfHeading(std::string_view heading, const exchange::FieldNameList& names);

struct HeaderFormat {
  FormatFieldList fields;
  // "column 3 (Notes)" for each column that names no field.
  std::vector<std::string> unmatched;
  // Why no format could be made, in words; empty when one was.
  std::string problem;
};

// Reads the first line of the CSV file `textFileName` (in the encoding the
// file's bytes say, unless `encoding` forces one).
HeaderFormat FormatFromHeader(const std::string& textFileName, CsvEncoding encoding,
                              const exchange::FieldNameList& names);

// The /F- value that asks for a format from the text file's header: "="
// cannot begin a DOS file name, so no format file is shadowed by it.
inline constexpr std::string_view kHeaderFormatSwitch = "=HEADER";

}  // namespace qel
