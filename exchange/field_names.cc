// The ordered field names a format may use.
#include "exchange/field_names.h"

#include <algorithm>

namespace exchange {

namespace {
constexpr size_t kMaxName = 255;
}

FieldNameList::FieldNameList() {
  names_.reserve(10);
  names_.emplace_back(kBlankFieldName);
}

int FieldNameList::Append(std::string_view name) {
  names_.emplace_back(name.substr(0, std::min(name.size(), kMaxName)));
  return Count() - 1;
}

std::string_view FieldNameList::At(int fieldId) const {
  if (!Contains(fieldId)) return {};
  return names_[static_cast<size_t>(fieldId)];
}

}  // namespace exchange
