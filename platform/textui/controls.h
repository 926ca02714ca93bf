// Dialog controls: buttons, static and parameterised texts, labels, input
// lines, scroll bars, list boxes over a caller's list, and history lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/textui/views.h"

namespace platform::textui {

// A push button. The label's ~x~ letter presses it with Alt+x, or with x
// alone when the focused control does not take the letter. Pressing queues
// its command, so the command runs after the current event.
class Button : public View {
 public:
  Button(const Rect& bounds, std::string title, uint16_t command, bool isDefault = false);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  void Press();
  uint16_t Command() const { return command_; }
  bool IsDefault() const { return default_; }
  const std::string& Title() const { return title_; }

 private:
  std::string title_;
  uint16_t command_;
  bool default_;
};

// Text with line breaks (CR or LF); a line starting with 03h is centred.
// Lines longer than the view are wrapped at blanks.
class StaticText : public View {
 public:
  StaticText(const Rect& bounds, std::string text);
  void Draw(Canvas& c) override;
  virtual std::string GetText() const { return text_; }
  void SetText(std::string t) {
    text_ = std::move(t);
    DrawView();
  }

 private:
  std::string text_;
};

// Static text whose printf-style format (%d, %ld, %s, %c, %%, with width and
// '-') takes its parameters from the caller's variables each time it is drawn.
class ParamText : public StaticText {
 public:
  using Param =
      std::variant<const int32_t*, const int64_t*, const std::string*, int64_t, std::string>;
  ParamText(const Rect& bounds, std::string format, std::vector<Param> params = {});
  void SetParams(std::vector<Param> params) {
    params_ = std::move(params);
    DrawView();
  }
  std::string GetText() const override;

 private:
  std::string format_;
  std::vector<Param> params_;
};

// Formats like ParamText.
std::string FormatParams(std::string_view format, const std::vector<ParamText::Param>& params);

// A label that focuses its control on its hot letter or a click.
class Label : public StaticText {
 public:
  Label(const Rect& bounds, std::string text, View* link);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;

 private:
  std::string text_;
  View* link_;
};

// A one-line text entry of at most maxLength characters. Its data is the text.
class InputLine : public View {
 public:
  InputLine(const Rect& bounds, int maxLength);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  void FocusChanged(bool focused) override;
  bool HasData() const override { return true; }
  DataValue GetValue() const override { return text_; }
  void SetValue(const DataValue& v) override;
  const std::string& Text() const { return text_; }
  void SetText(std::string t);
  int MaxLength() const { return maxLength_; }
  int CursorPos() const { return pos_; }
  bool AllSelected() const { return selectAll_; }

 private:
  void Clamp();
  std::string text_;
  int maxLength_;
  int pos_ = 0, first_ = 0;
  bool selectAll_ = false;
  bool insert_ = true;
};

class ScrollBar : public View {
 public:
  explicit ScrollBar(const Rect& bounds);  // vertical when one column wide
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  void SetParams(int value, int min, int max, int pageStep, int arrowStep);
  void SetValue(int v);
  int Value() const { return value_; }
  int Max() const { return max_; }
  bool Vertical() const { return Size().x == 1; }

 private:
  int Length() const { return Vertical() ? Size().y : Size().x; }
  int value_ = 0, min_ = 0, max_ = 0, page_ = 1, arrow_ = 1;
};

// The caller's list shown by a list box.
class ListSource {
 public:
  virtual ~ListSource() = default;
  virtual int Count() const = 0;
  virtual std::string Text(int index, int width) const = 0;
};

class StringList : public ListSource {
 public:
  StringList() = default;
  explicit StringList(std::vector<std::string> items) : items(std::move(items)) {}
  int Count() const override { return static_cast<int>(items.size()); }
  std::string Text(int i, int width) const override {
    return i >= 0 && i < Count() ? items[i].substr(0, width) : std::string();
  }
  std::vector<std::string> items;
};

// A one-column list over a ListSource: a range of entries (normally the
// list's count), the focused entry and the first visible entry. Its data is
// the list and the focused entry. A double click (or Space) on an entry
// broadcasts cmListItemSelected to the owner and, when set, queues
// doubleClickCommand.
class ListBox : public View {
 public:
  ListBox(const Rect& bounds, ScrollBar* vScroll = nullptr);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  void FocusChanged(bool focused) override { DrawView(); }
  bool HasData() const override { return true; }
  DataValue GetValue() const override { return ListBoxData{list_, focused_}; }
  void SetValue(const DataValue& v) override;

  void NewList(ListSource* list);  // range := the list's count, focus 0
  ListSource* List() const { return list_; }
  void SetRange(int range);
  int Range() const { return range_; }
  void FocusItem(int index);  // clamped to the range
  int Focused() const { return range_ > 0 ? focused_ : -1; }
  int TopItem() const { return top_; }
  uint16_t doubleClickCommand = 0;

 private:
  void UpdateScroll();
  ListSource* list_ = nullptr;
  ScrollBar* vScroll_;
  int range_ = 0, focused_ = 0, top_ = 0;
};

// History lists by id: most recent first, no duplicates, at most 20 entries.
void AddHistory(int id, const std::string& text);
std::vector<std::string> HistoryOf(int id);
void ClearHistory();

// The small arrow right of an input line that opens its history list (also
// Down on the input line). A cmRecordHistory broadcast records the line's text.
class History : public View {
 public:
  History(const Rect& bounds, InputLine* link, int historyId);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  void Open();

 private:
  InputLine* link_;
  int id_;
};

}  // namespace platform::textui
