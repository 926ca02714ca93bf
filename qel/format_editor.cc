// The Edit Format dialog's list commands without the dialog.
#include "qel/format_editor.h"

#include <utility>

#include "qel/commands.h"

namespace qel {

bool FormatListEditor::HandleCommand(uint16_t command, const SelectField& selectField) {
  switch (command) {
    case kCmAppend:
      // Append and Insert count as a change also when Select Field is cancelled.
      if (std::optional<uint16_t> id = selectField ? selectField() : std::nullopt) {
        fields_.push_back(*id);
        focused_ = Count() - 1;
      }
      break;
    case kCmInsert:
      if (std::optional<uint16_t> id = selectField ? selectField() : std::nullopt) {
        if (HasFocusedEntry()) {
          fields_.insert(fields_.begin() + focused_, *id);
          ++focused_;
        } else {
          fields_.push_back(*id);
          focused_ = Count() - 1;
        }
      }
      break;
    case kCmRemove:
      if (!HasFocusedEntry()) return false;
      fields_.erase(fields_.begin() + focused_);
      if (focused_ >= Count()) focused_ = Count() > 0 ? Count() - 1 : 0;
      break;
    case kCmUp:
      if (focused_ <= 0 || !HasFocusedEntry()) return false;
      std::swap(fields_[static_cast<size_t>(focused_)], fields_[static_cast<size_t>(focused_ - 1)]);
      --focused_;
      break;
    case kCmDown:
      if (focused_ < 0 || focused_ >= Count() - 1) return false;
      std::swap(fields_[static_cast<size_t>(focused_)], fields_[static_cast<size_t>(focused_ + 1)]);
      ++focused_;
      break;
    default:
      return false;
  }
  changed_ = true;
  return true;
}

}  // namespace qel
