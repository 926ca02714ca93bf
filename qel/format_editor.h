// The Edit Format dialog's list commands without the dialog: Append, Insert,
// Remove, Up and Down on the format's field list, with the focus rules of
// its list box. The dialog runs Select Field and redraws; this does the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "qel/exchanger_state.h"

namespace qel {

class FormatListEditor {
 public:
  // Runs the Select Field dialog: the chosen field id, or none on Cancel.
  using SelectField = std::function<std::optional<uint16_t>()>;

  // Works on the very list of the format in memory, so every change is made
  // at once; `focused` is the list box's focused entry.
  FormatListEditor(FormatFieldList& fields, int& focused, bool& changed)
      : fields_(fields), focused_(focused), changed_(changed) {}

  // Commands 1140..1144. True when the command was handled: the dialog then
  // clears the event and redraws the list, and Changed has been set. Remove,
  // Up and Down that cannot move anything are not handled and change nothing.
  bool HandleCommand(uint16_t command, const SelectField& selectField);

  int Count() const { return static_cast<int>(fields_.size()); }
  bool HasFocusedEntry() const { return focused_ >= 0 && focused_ < Count(); }

 private:
  FormatFieldList& fields_;
  int& focused_;
  bool& changed_;
};

}  // namespace qel
