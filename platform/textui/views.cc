// Views, groups, windows and dialogs: focus, event phases, data records and
// the modal run.
#include "platform/textui/views.h"

#include <algorithm>

#include "platform/textui/application.h"

namespace platform::textui {

Canvas::Canvas(Screen& screen, Point origin, const Rect& clip) : s_(screen), o_(origin) {
  s_.SetClip(clip);
}

View::View(const Rect& bounds) : bounds_(bounds) {}
View::~View() = default;

Application* View::App() const {
  return Application::Current();
}

Point View::ToScreen(Point p) const {
  for (const View* v = this; v; v = v->owner_) {
    p.x += v->bounds_.a.x;
    p.y += v->bounds_.a.y;
  }
  return p;
}

Point View::ToLocal(Point p) const {
  Point o = ToScreen({0, 0});
  return {p.x - o.x, p.y - o.y};
}

bool View::ContainsScreen(Point p) const {
  return Extent().Contains(ToLocal(p));
}

bool View::IsFocused() const {
  if (!owner_) return true;
  return owner_->Current() == this && owner_->IsFocused();
}

void View::Select() {
  if (owner_) owner_->SetCurrent(this);
}

void View::Show(bool on) {
  if (on)
    state |= sfVisible;
  else
    state &= ~sfVisible;
  DrawView();
}

void View::DrawView() {
  if (Application* app = App()) app->GetDisplay().dirty = true;
}

void View::HandleEvent(Event& ev) {
  if (ev.what == evMouseDown && IsSelectable() && !IsFocused()) {
    Select();
    if (!(options & ofFirstClick)) ev.Clear();
  }
}

void View::EndModal(uint16_t command) {
  for (View* v = this; v; v = v->owner_) {
    if (v->state & sfModal) {
      v->endState = command;
      return;
    }
  }
}

uint8_t View::AppColor(int index) const {
  Application* app = App();
  const Palette& p = app ? app->GetPalette() : StandardPalette(ScreenMode::kColor);
  return p[index];
}

uint8_t View::Color(int roleIndex) const {
  for (const View* v = this; v; v = v->owner_) {
    int block = v->PaletteBlock();
    if (block > 0) return AppColor(block + roleIndex);
  }
  return AppColor(pal::kGrayBlock + roleIndex);
}

bool View::MouseEvent(Event& ev, uint16_t mask) {
  Application* app = App();
  if (!app) return false;
  do {
    app->GetEvent(ev);
    if (app->GetDisplay().InputClosed()) return false;
  } while (!(ev.what & mask));
  return ev.what != evMouseUp;
}

// ---- Group ------------------------------------------------------------------

Group::Group(const Rect& bounds) : View(bounds) {}

Group::~Group() {
  current_ = nullptr;
  children_.clear();
}

View* Group::Insert(std::unique_ptr<View> v) {
  View* raw = v.get();
  raw->owner_ = this;
  if (raw->options & ofCentered) {
    Rect r = raw->Bounds();
    int x = (raw->options & ofCenterX) ? (Size().x - r.Width()) / 2 : r.a.x;
    int y = (raw->options & ofCenterY) ? (Size().y - r.Height()) / 2 : r.a.y;
    raw->SetBounds(Rect(x, y, x + r.Width(), y + r.Height()));
  }
  children_.push_back(std::move(v));
  ++generation_;
  if (!current_ && raw->IsSelectable()) SetCurrent(raw);
  DrawView();
  return raw;
}

std::unique_ptr<View> Group::Remove(View* v) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [v](const std::unique_ptr<View>& p) { return p.get() == v; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<View> out = std::move(*it);
  children_.erase(it);
  ++generation_;
  if (current_ == v) {
    current_ = nullptr;
    for (auto r = children_.rbegin(); r != children_.rend(); ++r)
      if ((*r)->IsSelectable()) {
        SetCurrent(r->get());
        break;
      }
  }
  out->owner_ = nullptr;
  DrawView();
  return out;
}

void Group::SetCurrent(View* v) {
  if (current_ == v) return;
  View* old = current_;
  current_ = v;
  if (old) old->FocusChanged(false);
  if (v) v->FocusChanged(true);
  DrawView();
}

bool Group::FocusNext(bool forward) {
  if (children_.empty()) return false;
  int n = static_cast<int>(children_.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (children_[i].get() == current_) start = i;
  for (int step = 1; step <= n; ++step) {
    int i = ((start < 0 ? (forward ? -1 : 0) : start) + (forward ? step : -step) + 2 * n) % n;
    View* v = children_[i].get();
    if (v->IsSelectable() && (v->state & sfVisible)) {
      if (current_ && !current_->Valid(cmReleasedFocus)) return false;
      SetCurrent(v);
      return true;
    }
  }
  return false;
}

View* Group::FocusedLeaf() {
  View* v = this;
  while (auto* g = dynamic_cast<Group*>(v)) {
    if (!g->current_) break;
    v = g->current_;
  }
  return v;
}

uint16_t Group::HelpCtx() const {
  uint16_t h = current_ ? current_->HelpCtx() : 0;
  return h ? h : helpCtx;
}

void Group::Draw(Canvas& c) {}

void Group::DrawChildren(Screen& screen, Point origin, const Rect& clip) {
  for (auto& child : children_) {
    if (!(child->state & sfVisible)) continue;
    Rect r = child->Bounds().Moved(origin.x, origin.y);
    Rect childClip = r.Intersect(clip);
    if (!childClip.Empty()) {
      Canvas canvas(screen, r.a, childClip);
      child->Draw(canvas);
      if (auto* g = dynamic_cast<Group*>(child.get())) g->DrawChildren(screen, r.a, childClip);
    }
    if (child->state & sfShadow) {
      screen.SetClip(clip);
      screen.Shadow(r);
    }
  }
  screen.SetClip(clip);
}

void Group::HandleEvent(Event& ev) {
  View::HandleEvent(ev);
  if (ev.what == evNothing) return;
  if (ev.what & (evKeyDown | evCommand)) {
    // Pre-process views, the focused view, then post-process views.
    phase = Phase::kPreProcess;
    for (size_t i = 0; i < children_.size() && ev.what; ++i) {
      View* v = children_[i].get();
      if ((v->options & ofPreProcess) && v != current_ && !(v->state & sfDisabled))
        v->HandleEvent(ev);
    }
    phase = Phase::kFocused;
    if (ev.what && current_ && !(current_->state & sfDisabled)) current_->HandleEvent(ev);
    phase = Phase::kPostProcess;
    for (size_t i = 0; i < children_.size() && ev.what; ++i) {
      View* v = children_[i].get();
      if ((v->options & ofPostProcess) && v != current_ && !(v->state & sfDisabled))
        v->HandleEvent(ev);
    }
    phase = Phase::kFocused;
  } else if (ev.what & evMouse) {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      View* v = it->get();
      if ((v->state & sfVisible) && v->ContainsScreen(ev.mouse.where)) {
        if (!(v->state & sfDisabled)) v->HandleEvent(ev);
        return;
      }
    }
  } else if (ev.what != evNothing) {
    // Broadcasts and user classes reach every view, whatever runs modally.
    // A handler may insert or remove views: then go on after the view just
    // called, wherever it now stands.
    uint32_t seen = generation_;
    for (size_t i = 0; i < children_.size() && ev.what != evNothing; ++i) {
      View* v = children_[i].get();
      v->HandleEvent(ev);
      if (seen != generation_) {
        seen = generation_;
        auto it = std::find_if(children_.begin(), children_.end(),
                               [v](const std::unique_ptr<View>& p) { return p.get() == v; });
        if (it != children_.end())
          i = static_cast<size_t>(it - children_.begin());
        else
          --i;  // removed: its successor moved into slot i (at 0 the wrap is undone by ++i)
      }
    }
  }
}

void Group::CollectData(std::vector<DataValue>& out) const {
  for (auto& c : children_) {
    if (auto* g = dynamic_cast<Group*>(c.get()))
      g->CollectData(out);
    else if (c->HasData())
      out.push_back(c->GetValue());
  }
}

void Group::DistributeData(const std::vector<DataValue>& in, size_t& pos) {
  for (auto& c : children_) {
    if (auto* g = dynamic_cast<Group*>(c.get()))
      g->DistributeData(in, pos);
    else if (c->HasData() && pos < in.size())
      c->SetValue(in[pos++]);
  }
}

void Group::GetData(DataRecord& rec) const {
  std::vector<DataValue> v;
  CollectData(v);
  rec.values = std::move(v);
}

void Group::SetData(const DataRecord& rec) {
  size_t pos = 0;
  DistributeData(rec.values, pos);
}

uint16_t Group::Execute() {
  Application* app = App();
  if (!app) return cmCancel;
  endState = 0;
  state |= sfModal;
  app->modal_.push_back(this);
  do {
    Event ev;
    app->GetEvent(ev);
    if (ev.what != evNothing) {
      if ((ev.what & evMouse) && !ContainsScreen(ev.mouse.where)) {
        ev.Clear();  // a modal view ignores clicks outside it
      } else {
        HandleEvent(ev);
      }
      app->GetDisplay().dirty = true;
    }
    if (endState == 0 && app->GetDisplay().InputClosed() && app->QueuedEvents() == 0)
      endState = this == app ? cmQuit : cmCancel;
  } while (endState == 0);
  app->modal_.pop_back();
  state &= ~sfModal;
  return endState;
}

// ---- Window and Dialog --------------------------------------------------------

Window::Window(const Rect& bounds, std::string title, WindowKind kind)
    : Group(bounds), title_(std::move(title)), kind_(kind) {
  options |= ofSelectable;
  state |= sfShadow;
  eventMask |= evBroadcast;
}

int Window::PaletteBlock() const {
  switch (kind_) {
    case WindowKind::kGray:
      return pal::kGrayBlock;
    case WindowKind::kBlue:
      return pal::kBlueBlock;
    case WindowKind::kCyan:
      return pal::kCyanBlock;
  }
  return pal::kGrayBlock;
}

void Window::Draw(Canvas& c) {
  bool active = IsFocused();
  uint8_t frame = Color(active ? role::kFrameActive : role::kFramePassive);
  c.Fill(Extent(), ' ', Color(role::kInterior));
  c.Frame(Extent(), active ? frameStyle : FrameStyle::kSingle, frame);
  c.FrameTitle(Extent(), title_, frame);
  if (closeIcon && active && Size().x > 8) {
    c.Text(2, 0, "[", frame);
    c.Put(3, 0, 0xFE, Color(role::kFrameIcon));
    c.Text(4, 0, "]", frame);
  }
}

void Window::HandleEvent(Event& ev) {
  if (ev.what == evMouseDown && closeIcon) {
    Point p = ToLocal(ev.mouse.where);
    if (p.y == 0 && p.x >= 2 && p.x <= 4 && IsFocused()) {
      App()->PutEvent(Event::Command(cmClose, reinterpret_cast<intptr_t>(this)));
      ev.Clear();
      return;
    }
  }
  Group::HandleEvent(ev);
  if (ev.what == evKeyDown) {
    if (ev.key == keys::kTab || ev.key == keys::kShiftTab) {
      FocusNext(ev.key == keys::kTab);
      ev.Clear();
    }
  }
}

Dialog::Dialog(const Rect& bounds, std::string title)
    : Window(bounds, std::move(title), WindowKind::kGray) {
  options |= ofCentered;
}

void Dialog::HandleEvent(Event& ev) {
  Window::HandleEvent(ev);
  switch (ev.what) {
    case evKeyDown:
      if (ev.key == keys::kEsc) {
        App()->PutEvent(Event::Command(cmCancel));
        ev.Clear();
      } else if (ev.key == keys::kEnter) {
        Event d = Event::Command(cmDefault, 0, evBroadcast);
        Group::HandleEvent(d);
        ev.Clear();
      }
      break;
    case evCommand:
      switch (ev.command) {
        case cmOK:
        case cmCancel:
        case cmYes:
        case cmNo:
          if (state & sfModal) {
            if (ev.command == cmCancel || Valid(ev.command)) EndModal(ev.command);
            ev.Clear();
          }
          break;
        case cmClose:
          if (state & sfModal) {
            EndModal(cmCancel);
            ev.Clear();
          }
          break;
      }
      break;
  }
}

}  // namespace platform::textui
