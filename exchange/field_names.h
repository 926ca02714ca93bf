// The ordered field names a format may use.
//
// A format entry is a position in this list: the id the conversion run hands
// to GetField and SetField. Entry 0 is always the blank field, which skips a
// column on import and leaves one empty on export. A conversion type's own
// catalogue derives from this list and fills it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

inline constexpr std::string_view kBlankFieldName = "* Blank Field *";

class FieldNameList {
 public:
  FieldNameList();
  virtual ~FieldNameList() = default;
  FieldNameList(const FieldNameList&) = default;
  FieldNameList& operator=(const FieldNameList&) = default;

  // Appends a name (cut to 255 characters); returns its field id.
  int Append(std::string_view name);

  int Count() const { return static_cast<int>(names_.size()); }
  bool Contains(int fieldId) const { return fieldId >= 0 && fieldId < Count(); }
  // The name of a field id; empty for an id the list does not hold.
  std::string_view At(int fieldId) const;
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace exchange
