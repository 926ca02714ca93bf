// Views: the event-driven part of the kit. A view owns a rectangle of its
// owner and draws into the screen through a canvas; a group owns views and
// passes events to them; windows and dialogs are framed groups. Colours come
// from the application palette (palette.h) by role.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/textui/events.h"
#include "platform/textui/palette.h"
#include "platform/textui/screen.h"

namespace platform::textui {

class Group;
class Application;
class ListSource;

// State flags.
inline constexpr uint16_t sfVisible = 0x0001;
inline constexpr uint16_t sfCursorVis = 0x0002;
inline constexpr uint16_t sfDisabled = 0x0004;
inline constexpr uint16_t sfModal = 0x0008;
inline constexpr uint16_t sfShadow = 0x0010;
inline constexpr uint16_t sfDragging = 0x0020;

// Options.
inline constexpr uint16_t ofSelectable = 0x0001;
inline constexpr uint16_t ofFirstClick = 0x0002;  // the click that focuses also acts
inline constexpr uint16_t ofPreProcess = 0x0004;
inline constexpr uint16_t ofPostProcess = 0x0008;
inline constexpr uint16_t ofCenterX = 0x0010;
inline constexpr uint16_t ofCenterY = 0x0020;
inline constexpr uint16_t ofCentered = ofCenterX | ofCenterY;

// A list box's data: the caller's list and the focused entry.
struct ListBoxData {
  ListSource* list = nullptr;
  int selection = 0;
};

using DataValue = std::variant<std::monostate, std::string, ListBoxData, int>;

// A dialog's data record: one value per data-bearing control, in the order
// the controls were inserted (input lines: text; list boxes: list and focused
// entry; others as documented on the control).
class DataRecord {
 public:
  DataRecord() = default;
  DataRecord(std::initializer_list<DataValue> v) : values(v) {}
  size_t size() const { return values.size(); }
  DataValue& operator[](size_t i) { return values[i]; }
  const DataValue& operator[](size_t i) const { return values[i]; }
  template <class T>
  T& Get(size_t i) {
    return std::get<T>(values[i]);
  }
  std::vector<DataValue> values;
};

// Drawing surface of one view: local coordinates, clipped to the view and its owners.
class Canvas {
 public:
  Canvas(Screen& screen, Point origin, const Rect& clip);
  void Put(int x, int y, uint8_t ch, uint8_t attr) { s_.Put(o_.x + x, o_.y + y, ch, attr); }
  int Text(int x, int y, std::string_view t, uint8_t attr) {
    return s_.Text(o_.x + x, o_.y + y, t, attr) - o_.x;
  }
  int Marked(int x, int y, std::string_view t, uint8_t normal, uint8_t marked) {
    return s_.MarkedText(o_.x + x, o_.y + y, t, normal, marked) - o_.x;
  }
  void Fill(const Rect& r, uint8_t ch, uint8_t attr) { s_.Fill(r.Moved(o_.x, o_.y), ch, attr); }
  void Repeat(int x, int y, uint8_t ch, int n, uint8_t attr) {
    s_.Repeat(o_.x + x, o_.y + y, ch, n, attr);
  }
  void Frame(const Rect& r, FrameStyle st, uint8_t attr) {
    s_.Frame(r.Moved(o_.x, o_.y), st, attr);
  }
  void FrameTitle(const Rect& r, std::string_view t, uint8_t attr) {
    s_.FrameTitle(r.Moved(o_.x, o_.y), t, attr);
  }
  Screen& screen() { return s_; }
  Point origin() const { return o_; }

 private:
  Screen& s_;
  Point o_;
};

class View {
 public:
  explicit View(const Rect& bounds);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry, in the owner's coordinates.
  const Rect& Bounds() const { return bounds_; }
  Rect Extent() const { return Rect(0, 0, bounds_.Width(), bounds_.Height()); }
  Point Size() const { return {bounds_.Width(), bounds_.Height()}; }
  virtual void SetBounds(const Rect& r) { bounds_ = r; }
  void MoveTo(int x, int y) { SetBounds(bounds_.Moved(x - bounds_.a.x, y - bounds_.a.y)); }
  Point ToScreen(Point local) const;
  Point ToLocal(Point screen) const;
  bool ContainsScreen(Point screen) const;

  Group* Owner() const { return owner_; }
  Application* App() const;

  uint16_t state = sfVisible;
  uint16_t options = 0;
  uint16_t eventMask = evMouseDown | evKeyDown | evCommand;
  uint16_t helpCtx = 0;
  Point cursor;  // local position of the text cursor while focused

  // True when this view and every owner up to the application are current.
  bool IsFocused() const;
  bool IsSelectable() const { return (options & ofSelectable) && !(state & sfDisabled); }
  void Select();  // makes this view current in its owner
  void Show(bool on);

  virtual void Draw(Canvas& c) {}
  virtual void HandleEvent(Event& ev);
  // Asks the screen to be drawn again.
  void DrawView();
  // Called when the view becomes or stops being the current view of its owner.
  virtual void FocusChanged(bool focused) {}
  virtual bool Valid(uint16_t command) { return true; }

  // Data record support.
  virtual bool HasData() const { return false; }
  virtual DataValue GetValue() const { return {}; }
  virtual void SetValue(const DataValue&) {}

  // Ends the modal run of this view, or of the nearest owner that runs modally.
  void EndModal(uint16_t command);
  uint16_t endState = 0;

  // The attribute for an entry of the application palette.
  uint8_t AppColor(int index) const;
  // The attribute for a role inside the enclosing window's palette block.
  uint8_t Color(int roleIndex) const;
  // The palette block of this view's window kind; -1 when this is no window.
  virtual int PaletteBlock() const { return -1; }
  // Help context of the focused chain.
  virtual uint16_t HelpCtx() const { return helpCtx; }

  // Mouse helper: a view that tracks a drag reads further events through this.
  bool MouseEvent(Event& ev, uint16_t mask);

 private:
  friend class Group;
  Rect bounds_;
  Group* owner_ = nullptr;
};

class Group : public View {
 public:
  explicit Group(const Rect& bounds);
  ~Group() override;

  // Inserts on top; the group owns the view. Returns it.
  View* Insert(std::unique_ptr<View> v);
  template <class T>
  T* Add(std::unique_ptr<T> v) {
    return static_cast<T*>(Insert(std::move(v)));
  }
  // Takes a view out and gives it back to the caller.
  std::unique_ptr<View> Remove(View* v);
  const std::vector<std::unique_ptr<View>>& Children() const { return children_; }

  View* Current() const { return current_; }
  void SetCurrent(View* v);
  // Moves the focus to the next (or previous) selectable view in insertion order.
  bool FocusNext(bool forward);
  // The deepest current view.
  View* FocusedLeaf();

  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  uint16_t HelpCtx() const override;

  enum class Phase { kFocused, kPreProcess, kPostProcess };
  Phase phase = Phase::kFocused;

  bool HasData() const override { return true; }
  virtual void GetData(DataRecord& rec) const;
  virtual void SetData(const DataRecord& rec);
  // Draws the children into the screen; used by the application's redraw.
  void DrawChildren(Screen& screen, Point origin, const Rect& clip);
  // Runs the group modally until EndModal; returns the ending command.
  virtual uint16_t Execute();

 protected:
  std::vector<std::unique_ptr<View>> children_;
  View* current_ = nullptr;
  uint32_t generation_ = 0;  // changes whenever a view is inserted or removed

 private:
  void CollectData(std::vector<DataValue>& out) const;
  void DistributeData(const std::vector<DataValue>& in, size_t& pos);
};

enum class WindowKind { kGray, kBlue, kCyan };

// A framed group with a title; children are placed in the window's own
// coordinates, the frame being row 0, column 0 and the last row and column.
class Window : public Group {
 public:
  Window(const Rect& bounds, std::string title, WindowKind kind = WindowKind::kBlue);
  void Draw(Canvas& c) override;
  void HandleEvent(Event& ev) override;
  int PaletteBlock() const override;
  const std::string& Title() const { return title_; }
  void SetTitle(std::string t) {
    title_ = std::move(t);
    DrawView();
  }
  bool closeIcon = true;
  FrameStyle frameStyle = FrameStyle::kDouble;

 private:
  std::string title_;
  WindowKind kind_;
};

// A modal dialog: Esc gives cmCancel, Enter presses the default button, the
// commands OK, Cancel, Yes and No end its modal run.
class Dialog : public Window {
 public:
  Dialog(const Rect& bounds, std::string title);
  void HandleEvent(Event& ev) override;
};

}  // namespace platform::textui
