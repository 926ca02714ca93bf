// The application object, desktop, menu bar with its drop-down boxes, and
// the status line.
#include "platform/textui/application.h"

#include <algorithm>

namespace platform::textui {

namespace {
Application* gCurrent = nullptr;
}  // namespace

// ---- Menu box: the drop-down of an open menu ---------------------------------------

class MenuBox : public View {
 public:
  MenuBox(const Rect& r, MenuBar& bar) : View(r), bar_(bar) { state |= sfShadow; }
  void Draw(Canvas& c) override {
    const Menu& m = bar_.menus_[bar_.open_];
    uint8_t normal = AppColor(pal::kMenuNormal), shortcut = AppColor(pal::kMenuShortcut);
    uint8_t sel = AppColor(pal::kMenuSelected), selShort = AppColor(pal::kMenuSelectedShortcut);
    c.Fill(Extent(), ' ', normal);
    c.Frame(Extent(), FrameStyle::kSingle, normal);
    int w = Size().x;
    for (size_t i = 0; i < m.items.size(); ++i) {
      int y = static_cast<int>(i) + 1;
      const MenuItem& it = m.items[i];
      if (it.IsSeparator()) {
        c.Put(0, y, 0xC3, normal);
        c.Repeat(1, y, 0xC4, w - 2, normal);
        c.Put(w - 1, y, 0xB4, normal);
        continue;
      }
      bool hi = static_cast<int>(i) == bar_.item_;
      uint8_t a = hi ? sel : normal, s = hi ? selShort : shortcut;
      c.Repeat(1, y, ' ', w - 2, a);
      c.Marked(2, y, it.text, a, s);
      if (!it.shortcut.empty())
        c.Text(w - 2 - static_cast<int>(it.shortcut.size()), y, it.shortcut, a);
    }
  }

 private:
  MenuBar& bar_;
};

// ---- Menu bar -------------------------------------------------------------------------

MenuBar::MenuBar(const Rect& bounds, std::vector<Menu> menus)
    : View(bounds), menus_(std::move(menus)) {
  options |= ofPreProcess;
  eventMask |= evBroadcast;
}

int MenuBar::TitleX(int index) const {
  int x = 1;
  for (int i = 0; i < index; ++i) x += MarkedLength(menus_[i].title) + 2;
  return x;
}

Rect MenuBar::BoxRect(int index) const {
  const Menu& m = menus_[index];
  int w = 10;
  for (const auto& it : m.items) {
    int need = MarkedLength(it.text) + 6 +
               (it.shortcut.empty() ? 0 : static_cast<int>(it.shortcut.size()) + 2);
    w = std::max(w, need);
  }
  int x = TitleX(index) - 1;
  Point o = ToScreen({0, 0});
  if (App()) {
    int sw = App()->Size().x;
    if (o.x + x + w > sw) x = std::max(0, sw - w - o.x);
  }
  return Rect(o.x + x, o.y + 1, o.x + x + w, o.y + 1 + static_cast<int>(m.items.size()) + 2);
}

int MenuBar::FindMenu(std::string_view title) const {
  for (size_t i = 0; i < menus_.size(); ++i)
    if (menus_[i].title == title) return static_cast<int>(i);
  for (size_t i = 0; i < menus_.size(); ++i) {
    std::string plain;
    for (char c : menus_[i].title)
      if (c != '~') plain += c;
    if (plain == title) return static_cast<int>(i);
  }
  return -1;
}

uint16_t MenuBar::HighlightedHelpCtx() const {
  if (open_ < 0 || item_ < 0) return 0;
  return menus_[open_].items[item_].helpCtx;
}

void MenuBar::Draw(Canvas& c) {
  uint8_t normal = AppColor(pal::kMenuNormal), shortcut = AppColor(pal::kMenuShortcut);
  uint8_t sel = AppColor(pal::kMenuSelected), selShort = AppColor(pal::kMenuSelectedShortcut);
  c.Fill(Extent(), ' ', normal);
  for (size_t i = 0; i < menus_.size(); ++i) {
    bool hi = static_cast<int>(i) == open_;
    int x = TitleX(static_cast<int>(i));
    c.Put(x - 1 + 0, 0, ' ', hi ? sel : normal);
    int end = c.Marked(x, 0, menus_[i].title, hi ? sel : normal, hi ? selShort : shortcut);
    c.Put(end, 0, ' ', hi ? sel : normal);
  }
}

void MenuBar::MoveItem(int delta) {
  const auto& items = menus_[open_].items;
  int n = static_cast<int>(items.size());
  if (n == 0) return;
  int i = item_;
  for (int step = 0; step < n; ++step) {
    i = (i + delta + n) % n;
    if (!items[i].IsSeparator()) {
      item_ = i;
      return;
    }
  }
}

int MenuBar::TitleAt(int x) const {
  for (size_t i = 0; i < menus_.size(); ++i) {
    const int titleX = TitleX(static_cast<int>(i));
    if (x >= titleX - 1 && x <= titleX + MarkedLength(menus_[i].title)) return static_cast<int>(i);
  }
  return -1;
}

int MenuBar::TitleWithHotKey(char letter) const {
  for (size_t i = 0; i < menus_.size(); ++i) {
    if (HotKeyOf(menus_[i].title) == static_cast<uint8_t>(letter)) return static_cast<int>(i);
  }
  return -1;
}

void MenuBar::HandleEvent(Event& ev) {
  Application* app = App();
  if (!app) return;
  if (ev.what == evKeyDown) {
    if (ev.key == keys::F(10)) {
      ev.Clear();
      RunMenu(0);
      return;
    }
    if (char letter = keys::AltLetter(ev.key)) {
      if (const int i = TitleWithHotKey(letter); i >= 0) {
        ev.Clear();
        RunMenu(i);
        return;
      }
    }
    // Shortcut keys of the items work from the main screen only.
    if (app->ModalView() == app) {
      for (const auto& m : menus_)
        for (const auto& it : m.items)
          if (it.key && it.key == ev.key) {
            ev = Event::Command(it.command);
            return;
          }
    }
  } else if (ev.what == evCommand && (ev.command == cmOpenMenu || ev.command == cmMenu)) {
    int index = ev.command == cmMenu ? 0 : static_cast<int>(ev.info);
    ev.Clear();
    if (index >= 0 && index < static_cast<int>(menus_.size())) RunMenu(index);
  } else if (ev.what == evMouseDown) {
    if (const int i = TitleAt(ToLocal(ev.mouse.where).x); i >= 0) {
      ev.Clear();
      RunMenu(i);
    }
  }
}

void MenuBar::OpenMenuBox(int i) {
  Application* app = App();
  open_ = (i + static_cast<int>(menus_.size())) % static_cast<int>(menus_.size());
  item_ = -1;
  MoveItem(1);
  if (app->menuBox_) app->Remove(app->menuBox_);
  app->menuBox_ = app->Insert(std::make_unique<MenuBox>(BoxRect(open_), *this));
  DrawView();
}

bool MenuBar::MenuKey(KeyCode k, uint16_t& chosen) {
  const auto& items = menus_[open_].items;
  if (k == keys::kEsc || k == keys::F(10)) return true;
  if (k == keys::kDown) {
    MoveItem(1);
  } else if (k == keys::kUp) {
    MoveItem(-1);
  } else if (k == keys::kHome) {
    item_ = -1;
    MoveItem(1);
  } else if (k == keys::kEnd) {
    item_ = 0;
    MoveItem(-1);
  } else if (k == keys::kLeft) {
    OpenMenuBox(open_ - 1);
  } else if (k == keys::kRight) {
    OpenMenuBox(open_ + 1);
  } else if (k == keys::kEnter) {
    if (item_ >= 0) chosen = items[item_].command;
    return true;
  } else if (char letter = keys::AltLetter(k); letter && TitleWithHotKey(letter) >= 0) {
    OpenMenuBox(TitleWithHotKey(letter));
  } else if (uint8_t ch = CharOf(k); ch >= ' ') {
    // An item's own letter chooses it.
    const uint8_t up = ch >= 'a' && ch <= 'z' ? ch - 32 : ch;
    for (const auto& item : items) {
      if (!item.IsSeparator() && HotKeyOf(item.text) == up) {
        chosen = item.command;
        return true;
      }
    }
  } else {
    // A shortcut key of any menu's item (Alt+I as much as F3) chooses it, as
    // from the main screen: with a menu open no key is lost. The last one wins.
    bool found = false;
    for (const auto& m : menus_)
      for (const auto& it : m.items)
        if (it.key && it.key == k) {
          chosen = it.command;
          found = true;
        }
    return found;
  }
  return false;
}

bool MenuBar::MenuMouse(Point p, uint16_t& chosen) {
  const auto& items = menus_[open_].items;
  const Rect box = BoxRect(open_);
  if (box.Contains(p)) {
    const int i = p.y - box.a.y - 1;
    if (i >= 0 && i < static_cast<int>(items.size()) && !items[i].IsSeparator()) {
      item_ = i;
      chosen = items[i].command;
      return true;
    }
    return false;
  }
  if (!ContainsScreen(p)) return true;
  const int title = TitleAt(ToLocal(p).x);
  // A press on the open menu's title, or on the bar beside the titles, closes it.
  if (title < 0 || title == open_) return true;
  OpenMenuBox(title);
  return false;
}

void MenuBar::RunMenu(int index) {
  Application* app = App();
  if (!app || menus_.empty() || open_ >= 0) return;
  OpenMenuBox(index);
  uint16_t chosen = 0;
  bool done = false;
  while (!done) {
    Event ev;
    app->GetEvent(ev);
    if (app->GetDisplay().InputClosed() && ev.what == evNothing && app->QueuedEvents() == 0) break;
    if (ev.what == evKeyDown) {
      done = MenuKey(ev.key, chosen);
      DrawView();
    } else if (ev.what == evMouseDown) {
      done = MenuMouse(ev.mouse.where, chosen);
      DrawView();
    } else if (ev.what == evCommand) {
      // A status line key (F1, Alt+X, ...) closes the menu and its command
      // runs as from the main screen; F10 only closes it.
      if (ev.command != cmMenu) app->PutEvent(ev);
      done = true;
    } else if (ev.what != evNothing) {
      app->HandleEvent(ev);
    }
  }
  if (app->menuBox_) {
    app->Remove(app->menuBox_);
    app->menuBox_ = nullptr;
  }
  open_ = -1;
  item_ = -1;
  DrawView();
  if (chosen) app->PutEvent(Event::Command(chosen));
}

// ---- Status line ---------------------------------------------------------------------

std::vector<StatusItem> StandardStatusKeys() {
  return {{"", keys::Alt('X'), cmQuit},   {"", keys::F(10), cmMenu},
          {"", keys::AltF(3), cmClose},   {"", keys::F(5), cmZoom},
          {"", keys::CtrlF(5), cmResize}, {"", keys::F(6), cmNext},
          {"", keys::ShiftF(6), cmPrev}};
}

StatusLine::StatusLine(const Rect& bounds, std::vector<StatusDef> defs)
    : View(bounds), defs_(std::move(defs)) {}

const StatusDef* StatusLine::DefFor(uint16_t ctx) const {
  for (const auto& d : defs_)
    if (ctx >= d.minCtx && ctx <= d.maxCtx) return &d;
  return nullptr;
}

void StatusLine::Draw(Canvas& c) {
  uint8_t normal = AppColor(pal::kStatusNormal), shortcut = AppColor(pal::kStatusShortcut);
  c.Fill(Extent(), ' ', normal);
  Application* app = App();
  uint16_t ctx = app ? app->CurrentHelpCtx() : 0;
  int x = 1;
  if (const StatusDef* d = DefFor(ctx)) {
    for (const auto& it : d->items) {
      if (it.text.empty()) continue;
      x = c.Marked(x, 0, it.text, normal, shortcut) + 2;
    }
  }
  std::string hint = Hint(ctx);
  if (!hint.empty() && x < Size().x) {
    c.Put(x - 1, 0, 0xB3, normal);
    c.Text(x + 1, 0, hint, AppColor(pal::kStatusHint));
  }
}

void StatusLine::HandleEvent(Event& ev) {
  Application* app = App();
  uint16_t ctx = app ? app->CurrentHelpCtx() : 0;
  const StatusDef* d = DefFor(ctx);
  if (!d) return;
  if (ev.what == evKeyDown) {
    for (const auto& it : d->items)
      if (it.key && it.key == ev.key) {
        ev = Event::Command(it.command);
        return;
      }
  } else if (ev.what == evMouseDown && ContainsScreen(ev.mouse.where)) {
    int px = ToLocal(ev.mouse.where).x;
    int x = 1;
    for (const auto& it : d->items) {
      if (it.text.empty()) continue;
      int w = MarkedLength(it.text);
      if (px >= x && px < x + w) {
        ev = Event::Command(it.command);
        return;
      }
      x += w + 2;
    }
    ev.Clear();
  }
}

// ---- Desktop ----------------------------------------------------------------------------

Desktop::Desktop(const Rect& bounds) : Group(bounds) {
  options |= ofSelectable;
  eventMask = 0xFFFF;
}

void Desktop::Draw(Canvas& c) {
  c.Fill(Extent(), pattern, AppColor(pal::kDesktop));
}

void Desktop::HandleEvent(Event& ev) {
  Group::HandleEvent(ev);
  if (ev.what == evCommand && (ev.command == cmNext || ev.command == cmPrev)) {
    if (!current_ || !(current_->state & sfModal)) FocusNext(ev.command == cmNext);
    ev.Clear();
  } else if (ev.what == evCommand && ev.command == cmClose && current_ &&
             !(current_->state & sfModal)) {
    Remove(current_);
    ev.Clear();
  }
}

// ---- Application -------------------------------------------------------------------------

Application* Application::Current() {
  return gCurrent;
}

Application::Application(Display& display)
    : Group(Rect(0, 0, display.GetScreen().Width(), display.GetScreen().Height())),
      display_(display) {
  gCurrent = this;
  eventMask = 0xFFFF;
}

Application::~Application() {
  children_.clear();
  current_ = nullptr;
  if (gCurrent == this) gCurrent = nullptr;
}

std::unique_ptr<StatusLine> Application::CreateStatusLine(const Rect& r) {
  return std::make_unique<StatusLine>(r, std::vector<StatusDef>{{0, 0xFFFF, StandardStatusKeys()}});
}

std::unique_ptr<Desktop> Application::CreateDesktop(const Rect& r) {
  return std::make_unique<Desktop>(r);
}

void Application::Init() {
  int w = Size().x, h = Size().y;
  auto d = CreateDesktop(Rect(0, 1, w, h - 1));
  if (d) desktop = Add(std::move(d));
  auto m = CreateMenuBar(Rect(0, 0, w, 1));
  if (m) menuBar = Add(std::move(m));
  auto s = CreateStatusLine(Rect(0, h - 1, w, h));
  if (s) statusLine = Add(std::move(s));
  if (desktop) SetCurrent(desktop);
  Layout();
}

void Application::Layout() {
  int w = display_.GetScreen().Width(), h = display_.GetScreen().Height();
  SetBounds(Rect(0, 0, w, h));
  if (menuBar) menuBar->SetBounds(Rect(0, 0, w, 1));
  if (statusLine) statusLine->SetBounds(Rect(0, h - 1, w, h));
  if (desktop) {
    Rect old = desktop->Bounds();
    desktop->SetBounds(Rect(0, menuBar ? 1 : 0, w, statusLine ? h - 1 : h));
    // Keep centred dialogs centred.
    for (auto& c : desktop->Children())
      if (c->options & ofCentered) {
        Rect r = c->Bounds();
        int x = (c->options & ofCenterX) ? (desktop->Size().x - r.Width()) / 2 : r.a.x;
        int y = (c->options & ofCenterY) ? (desktop->Size().y - r.Height()) / 2 : r.a.y;
        c->SetBounds(Rect(x, y, x + r.Width(), y + r.Height()));
      }
    (void)old;
  }
  display_.dirty = true;
}

bool Application::SendToDesktop(uint16_t what, uint16_t command) {
  if (!desktop) return false;
  Event ev = Event::Command(command, 0, what);
  desktop->HandleEvent(ev);
  return ev.what == evNothing;
}

void Application::GetEvent(Event& ev) {
  ev.Clear();
  if (!queue_.empty()) {
    ev = queue_.front();
    queue_.pop_front();
    return;
  }
  if (display_.dirty) Redraw();
  if (!display_.Poll(ev)) {
    ++idleCalls;
    if (Idle()) {
      ev.Clear();
      return;
    }
    if (!queue_.empty()) {
      ev = queue_.front();
      queue_.pop_front();
      return;
    }
    if (display_.dirty) Redraw();
    if (!display_.Wait(ev, -1)) {
      ev.Clear();
      return;
    }
  }
  if (ev.what == evBroadcast && ev.command == cmScreenResized) {
    Layout();
    return;
  }
  if (statusLine && (ev.what == evKeyDown ||
                     (ev.what == evMouseDown && statusLine->ContainsScreen(ev.mouse.where)))) {
    statusLine->HandleEvent(ev);
  }
}

void Application::HandleEvent(Event& ev) {
  Group::HandleEvent(ev);
  if (ev.what == evCommand && ev.command == cmQuit) {
    EndModal(cmQuit);
    ev.Clear();
  }
}

void Application::Run() {
  if (!desktop && !menuBar && !statusLine) Init();
  Execute();
}

uint16_t Application::ExecView(std::unique_ptr<Group> view) {
  if (!desktop) return cmCancel;
  View* previous = desktop->Current();
  Group* raw = desktop->Add(std::move(view));
  raw->Select();
  uint16_t result = raw->Execute();
  desktop->Remove(raw);
  if (previous) {
    for (auto& c : desktop->Children())
      if (c.get() == previous) desktop->SetCurrent(previous);
  }
  display_.dirty = true;
  return result;
}

uint16_t Application::ExecDialog(std::unique_ptr<Group> dialog, DataRecord* record) {
  if (!dialog || !desktop) return cmCancel;
  if (record) dialog->SetData(*record);
  View* previous = desktop->Current();
  Group* raw = desktop->Add(std::move(dialog));
  raw->Select();
  uint16_t result = raw->Execute();
  if (record && result == cmOK) raw->GetData(*record);
  desktop->Remove(raw);  // destroyed here
  if (previous) {
    for (auto& c : desktop->Children())
      if (c.get() == previous) desktop->SetCurrent(previous);
  }
  display_.dirty = true;
  return result;
}

void Application::OpenMenu(int index) {
  PutEvent(Event::Command(cmOpenMenu, index));
}

void Application::OpenMenu(std::string_view title) {
  if (!menuBar) return;
  int i = menuBar->FindMenu(title);
  if (i >= 0) OpenMenu(i);
}

uint16_t Application::CurrentHelpCtx() const {
  if (menuBar && menuBar->IsOpen()) return menuBar->HighlightedHelpCtx();
  const View* top = modal_.empty() ? this : modal_.back();
  return top->HelpCtx();
}

void Application::Redraw() {
  Screen& s = display_.GetScreen();
  Rect all = s.Bounds();
  s.SetClip(all);
  {
    Canvas c(s, {0, 0}, all);
    Draw(c);
  }
  DrawChildren(s, {0, 0}, all);
  View* leaf = (modal_.empty() ? static_cast<Group*>(this)
                               : static_cast<Group*>(const_cast<View*>(modal_.back())))
                   ->FocusedLeaf();
  bool menuOpen = menuBar && menuBar->IsOpen();
  if (leaf && (leaf->state & sfCursorVis) && !menuOpen) {
    Point p = leaf->ToScreen(leaf->cursor);
    display_.SetCursor(p, leaf->ContainsScreen(p));
  } else {
    display_.SetCursor({0, 0}, false);
  }
  display_.Flush();
}

}  // namespace platform::textui
