// The exchanger's selections: text file, conversion type, format and format
// file, and whether the format in memory differs from its file.
//
// Three groups of fields are what the dialogs work on: FieldNames with
// FieldSelection (Select Field), the format name, fields and selection (Edit
// Format), and the conversion types with their index (Select Conversion Type).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/field_names.h"
#include "qel/conversion_types.h"
#include "qel/text_file_endpoint.h"

namespace qel {

// A format: the ordered field ids of a text line, each a position in the
// conversion type's field name list (0 = the blank field).
using FormatFieldList = std::vector<uint16_t>;

inline constexpr size_t kMaxFormatName = 40;
inline constexpr std::string_view kNewFormatName = "New Format";
inline constexpr std::string_view kHeaderFormatName = "From Header";

struct ExchangerState {
  bool changed = false;  // the format in memory differs from its file
  const exchange::FieldNameList* fieldNames = nullptr;  // of the conversion type, for Select Field
  uint16_t fieldSelection = 0;
  std::string formatName;                               // at most 40 characters
  std::optional<FormatFieldList> formatFields;          // none until a format is created or loaded
  uint16_t formatSelection = 0;                         // focused entry of the Edit Format list
  std::string formatFileName;                           // empty = none
  std::unique_ptr<ConversionTypeList> conversionTypes;  // none or empty = no type selected
  uint16_t conversionIndex = 0;
  std::string textFileName;  // empty = none
  TextKind textKind = TextKind::kDos;

  // The selected conversion type; null when none is selected.
  ConversionType* SelectedConversionType() const;
  bool ConversionTypeSelected() const { return SelectedConversionType() != nullptr; }
  // Replaces the conversion type list. FieldNames follows to the new list's
  // selected entry (or none), never to the list that was just destroyed.
  void ReplaceConversionTypes(std::unique_ptr<ConversionTypeList> list);
  // Points FieldNames at the selected entry's field names, or none.
  void RefreshFieldNames();
};

// The text shown for a format entry: the field's name, or a placeholder for
// an id the field name list does not hold (a format saved against another
// list).
std::string FieldDisplayName(const exchange::FieldNameList* names, uint16_t fieldId);

// The names that head a CSV file's columns for a format: the fields' names,
// empty for a blank field.
std::vector<std::string> FormatColumnNames(const exchange::FieldNameList* names,
                                           const FormatFieldList& fields);

}  // namespace qel
