// Pick lists: a framed list of items; Run returns the one chosen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/textui/framed_window.h"
#include "platform/textui/window_input.h"

namespace platform::textui {

// A framed list of items to choose from; items are shown with a blank before
// and after. Run returns the chosen index, or -1 when left with Esc.
class PickList : public FramedWindow {
 public:
  PickList(Display& d, const Rect& interior, const ColorSet& colors, std::vector<std::string> items,
           int itemWidth, std::string title = "", FrameStyle style = FrameStyle::kDouble);
  int Run(int initial = 0);
  int LastCommand() const { return lastCommand_; }
  void Draw() override;
  int Selected() const { return sel_; }
  // Shown in the bottom frame when not every item fits.
  std::string moreMarker = " \x18\x19 for more ";
  int helpTopic = 0;
  HelpRoutine help;
  // Sees each key first; return true when it took the key.
  std::function<bool(PickList&, KeyCode)> keyHook;

 private:
  void Move(int to);
  // The steps of Run: the list's answer when the input ends it, else nothing.
  std::optional<int> HandleClick(const Event& ev);
  std::optional<int> HandleKey(KeyCode k);
  void MoveToItemStartingWith(uint8_t ch);
  std::vector<std::string> items_;
  int itemWidth_;
  int sel_ = 0, top_ = 0;
  int lastCommand_ = 0;
};

}  // namespace platform::textui
