// The exchanger's selections.
#include "qel/exchanger_state.h"

namespace qel {

ConversionType* ExchangerState::SelectedConversionType() const {
  if (!conversionTypes) return nullptr;
  return conversionTypes->At(conversionIndex);
}

void ExchangerState::ReplaceConversionTypes(std::unique_ptr<ConversionTypeList> list) {
  fieldNames = nullptr;
  conversionTypes = std::move(list);
  RefreshFieldNames();
}

void ExchangerState::RefreshFieldNames() {
  const ConversionType* type = SelectedConversionType();
  fieldNames = type ? &type->FieldNames() : nullptr;
}

std::string FieldDisplayName(const exchange::FieldNameList* names, uint16_t fieldId) {
  if (names && names->Contains(fieldId)) return std::string(names->At(fieldId));
  return "* Unknown Field " + std::to_string(fieldId) + " *";
}

std::vector<std::string> FormatColumnNames(const exchange::FieldNameList* names,
                                           const FormatFieldList& fields) {
  std::vector<std::string> columns;
  for (uint16_t id : fields)
    columns.push_back(id == 0 ? std::string() : FieldDisplayName(names, id));
  return columns;
}

}  // namespace qel
