// Terminal backend over ncursesw: cells drawn through Unicode, DOS key codes
// from the terminal's key sequences, mouse clicks with our own double-click
// timing, resize, and the terminal restored however the program ends.
#include "platform/textui/terminal_backend.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace platform::textui {

namespace {

// Our own codes for modified function and cursor keys that terminfo may not
// name; bound to the xterm-style sequences that terminals and tmux send.
constexpr int kOwnKeyBase = 0x2000;

struct OwnKey {
  const char* sequence;
  KeyCode code;
};

std::vector<OwnKey> OwnKeys() {
  std::vector<OwnKey> v;
  static const char* const kFkeys[10] = {"1;%dP",  "1;%dQ",  "1;%dR",  "1;%dS",  "15;%d~",
                                         "17;%d~", "18;%d~", "19;%d~", "20;%d~", "21;%d~"};
  static std::vector<std::string> storage;  // keeps the sequences alive
  storage.clear();
  storage.reserve(64);
  for (int mod : {2, 5, 3}) {
    for (int n = 1; n <= 10; ++n) {
      char body[16];
      std::snprintf(body, sizeof body, kFkeys[n - 1], mod);
      storage.push_back(std::string("\033[") + body);
      KeyCode code = mod == 2 ? keys::ShiftF(n) : mod == 5 ? keys::CtrlF(n) : keys::AltF(n);
      v.push_back({storage.back().c_str(), code});
    }
  }
  const OwnKey kCtrlMoves[] = {
      {"\033[1;5D", keys::kCtrlLeft},
      {"\033[1;5C", keys::kCtrlRight},
      {"\033[1;5H", keys::kCtrlHome},
      {"\033[1;5F", keys::kCtrlEnd},
      {"\033[5;5~", keys::kCtrlPgUp},
      {"\033[6;5~", keys::kCtrlPgDn},
      {"\033[1;5A", keys::kCtrlUp},
      {"\033[1;5B", keys::kCtrlDown},
      // Cursor keys in normal mode, from terminals that ignore keypad mode.
      {"\033[A", keys::kUp},
      {"\033[B", keys::kDown},
      {"\033[C", keys::kRight},
      {"\033[D", keys::kLeft},
      {"\033[1~", keys::kHome},
      {"\033[4~", keys::kEnd},
      {"\033[H", keys::kHome},
      {"\033[F", keys::kEnd},
      {"\033OH", keys::kHome},
      {"\033OF", keys::kEnd},
  };
  for (const auto& k : kCtrlMoves) v.push_back(k);
  return v;
}

// The terminal as it was before we took it, for the crash path.
struct termios gSavedTermios;
bool gHaveSavedTermios = false;
int gOutFd = STDOUT_FILENO;
volatile sig_atomic_t gActive = 0;
struct sigaction gOldActions[32];
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE, SIGILL,
                                 SIGTERM, SIGHUP,  SIGQUIT, SIGINT};

void RestoreRaw() {
  if (!gActive) return;
  gActive = 0;
  // Mouse reports off, cursor on, normal screen, attributes reset.
  static const char kReset[] = "\033[?1000l\033[?1002l\033[?1006l\033[0m\033[?1049l\033[?25h\r\n";
  ssize_t ignored = write(gOutFd, kReset, sizeof kReset - 1);
  (void)ignored;
  if (gHaveSavedTermios) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
}

void OnCrashSignal(int sig) {
  RestoreRaw();
  signal(sig, SIG_DFL);
  raise(sig);
}

void AtExitRestore() {
  if (gActive) {
    endwin();
    RestoreRaw();
  }
}

constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

struct TerminalBackend::State {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int inFd = STDIN_FILENO;
  Screen last{1, 1};
  bool full = true;
  int cursorState = -1;
  int colors = 0;
  std::bitset<256> pairMade;
  std::deque<Event> pending;
  std::array<KeyCode, 64> ownCodes{};
  bool mouse = false;
  std::chrono::steady_clock::time_point lastPress{};
  Point lastPressAt{-1, -1};
  bool buttonDown = false;
  bool suspended = false;
};

ScreenMode ChooseScreenMode(std::string_view setting, bool noColor, bool hasColors, int colors) {
  if (setting == "color" || setting == "colour") return ScreenMode::kColor;
  if (setting == "bw") return ScreenMode::kBlackWhite;
  if (setting == "mono") return ScreenMode::kMono;
  if (noColor) return ScreenMode::kMono;
  if (hasColors && colors >= 8) return ScreenMode::kColor;
  if (hasColors) return ScreenMode::kBlackWhite;
  return ScreenMode::kMono;
}

std::unique_ptr<TerminalBackend> TerminalBackend::Open(const Options& options) {
  if (gActive) return nullptr;  // one terminal at a time
  const char* ctype = std::setlocale(LC_CTYPE, "");
  if (!ctype || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.utf8");
  }
  std::unique_ptr<TerminalBackend> t(new TerminalBackend());  // private constructor
  t->state_ = std::make_unique<State>();
  State& s = *t->state_;
  s.in = options.in ? options.in : stdin;
  s.out = options.out ? options.out : stdout;
  s.inFd = fileno(s.in);
  if (!gActive && tcgetattr(s.inFd, &gSavedTermios) == 0) gHaveSavedTermios = true;
  gOutFd = fileno(s.out);
  const char* term = options.term ? options.term : std::getenv("TERM");
  if (!term || !*term) term = "xterm";
  set_escdelay(25);
  s.screen = newterm(term, s.out, s.in);
  if (!s.screen) return nullptr;
  set_term(s.screen);
  gActive = 1;
  static bool atExitSet = false;
  if (!atExitSet) {
    std::atexit(AtExitRestore);
    atExitSet = true;
  }
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = OnCrashSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(kCrashSignals[i], &sa, &gOldActions[i]);
  }
  raw();  // also turns flow control off, so Ctrl-S and Ctrl-Q arrive
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  curs_set(0);
  auto own = OwnKeys();
  for (size_t i = 0; i < own.size() && i < s.ownCodes.size(); ++i) {
    define_key(own[i].sequence, kOwnKeyBase + static_cast<int>(i));
    s.ownCodes[i] = own[i].code;
  }
  bool hasColors = has_colors();
  if (hasColors) start_color();
  std::string setting = std::getenv("VESTRA_SCREEN") ? std::getenv("VESTRA_SCREEN") : "";
  const char* nc = std::getenv("NO_COLOR");
  t->mode_ = options.mode ? *options.mode
                          : ChooseScreenMode(setting, nc && *nc, hasColors, hasColors ? COLORS : 0);
  s.colors = hasColors ? COLORS : 0;
  t->useColor_ = hasColors && COLORS >= 8 && COLOR_PAIRS >= 65 && t->mode_ != ScreenMode::kMono;
  if (options.mouse) {
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED, nullptr);
    mouseinterval(0);
    s.mouse = true;
  }
  getmaxyx(stdscr, t->height_, t->width_);
  s.last.Resize(t->width_, t->height_);
  return t;
}

TerminalBackend::~TerminalBackend() {
  if (!state_ || !state_->screen) return;
  if (state_->mouse) mousemask(0, nullptr);
  curs_set(1);
  endwin();
  delscreen(state_->screen);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &gOldActions[i], nullptr);
  if (gHaveSavedTermios) tcsetattr(state_->inFd, TCSANOW, &gSavedTermios);
  gActive = 0;
}

unsigned TerminalBackend::CursesAttr(uint8_t attr, short& pair) {
  pair = 0;
  if (!useColor_) {
    int fg = attr & 7, bg = (attr >> 4) & 7;
    unsigned a = A_NORMAL;
    if (bg != 0 && fg != bg) a |= A_REVERSE;
    if (fg == 1 && bg == 0) a |= A_UNDERLINE;
    if ((attr & 0x08) != 0) a |= A_BOLD;
    if (fg == 0 && bg == 0 && (attr & 0x08) != 0) a = A_BOLD;  // dark gray on black
    return a;
  }
  State& s = *state_;
  unsigned a = A_NORMAL;
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  if (s.colors >= 16 && COLOR_PAIRS >= 257) {
    short idx = static_cast<short>(1 + fg + bg * 16);
    if (!s.pairMade[idx - 1]) {
      init_pair(idx, static_cast<short>(kCursesColor[fg & 7] + (fg & 8)),
                static_cast<short>(kCursesColor[bg & 7] + (bg & 8)));
      s.pairMade[idx - 1] = true;
    }
    pair = idx;
    return a;
  }
  // Eight colours: bright foreground as bold, bright background dropped.
  short idx = static_cast<short>(1 + (fg & 7) + (bg & 7) * 8);
  if (!s.pairMade[idx - 1]) {
    init_pair(idx, kCursesColor[fg & 7], kCursesColor[bg & 7]);
    s.pairMade[idx - 1] = true;
  }
  pair = idx;
  if (fg & 8) a |= A_BOLD;
  return a;
}

int TerminalBackend::Present(const Screen& screen, Point cursor, bool cursorVisible) {
  State& s = *state_;
  if (s.suspended) return 0;
  if (s.last.Width() != screen.Width() || s.last.Height() != screen.Height()) {
    s.last.Resize(screen.Width(), screen.Height());
    s.full = true;
  }
  int sent = 0;
  int w = std::min(screen.Width(), width_), h = std::min(screen.Height(), height_);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Cell& c = screen.At(x, y);
      Cell& old = s.last.At(x, y);
      if (!s.full && old == c) continue;
      old = c;
      short pair;
      unsigned a = CursesAttr(c.attr, pair);
      wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.ch)), 0};
      if (!useColor_ && (c.attr & 0x77) == 0 && (c.attr & 0x08) == 0) wc[0] = L' ';
      cchar_t cc;
      setcchar(&cc, wc, static_cast<attr_t>(a), pair, nullptr);
      mvadd_wch(y, x, &cc);  // the last cell of the screen reports an error but is written
      ++sent;
    }
  }
  s.full = false;
  int want = cursorVisible ? 1 : 0;
  if (want != s.cursorState) {
    curs_set(want);
    s.cursorState = want;
  }
  if (cursorVisible) move(cursor.y, cursor.x);
  refresh();
  return sent;
}

bool TerminalBackend::ReadRaw(int& status, unsigned int& wc, int timeoutMs) {
  wint_t w = 0;
  status = wget_wch(stdscr, &w);
  if (status != ERR) {
    wc = static_cast<unsigned>(w);
    return true;
  }
  if (timeoutMs == 0) return false;
  struct pollfd p {
    state_->inFd, POLLIN, 0
  };
  int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (r < 0 && errno != EINTR) {
    closed_ = true;
    return false;
  }
  if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
    closed_ = true;
    return false;
  }
  status = wget_wch(stdscr, &w);  // after EINTR this yields KEY_RESIZE
  if (status == ERR) return false;
  wc = static_cast<unsigned>(w);
  return true;
}

namespace {

// The DOS key for a terminfo key code; 0 for one that has none.
KeyCode KeyOfCursesCode(int k, const std::array<KeyCode, 64>& ownCodes) {
  if (k >= KEY_F(1) && k <= KEY_F(10)) return keys::F(k - KEY_F(0));
  if (k == KEY_F(11)) return keys::kF11;
  if (k == KEY_F(12)) return keys::kF12;
  // Terminfo numbers the shifted, controlled and alternate function keys on
  // from F12 in rows of twelve.
  if (k >= KEY_F(13) && k <= KEY_F(22)) return keys::ShiftF(k - KEY_F(12));
  if (k >= KEY_F(25) && k <= KEY_F(34)) return keys::CtrlF(k - KEY_F(24));
  if (k >= KEY_F(49) && k <= KEY_F(58)) return keys::AltF(k - KEY_F(48));
  if (k >= kOwnKeyBase && k < kOwnKeyBase + 64) return ownCodes[k - kOwnKeyBase];
  static const struct {
    int curses;
    KeyCode key;
  } kNamed[] = {
      {KEY_UP, keys::kUp},          {KEY_DOWN, keys::kDown},      {KEY_LEFT, keys::kLeft},
      {KEY_RIGHT, keys::kRight},    {KEY_HOME, keys::kHome},      {KEY_END, keys::kEnd},
      {KEY_LL, keys::kEnd},         {KEY_PPAGE, keys::kPgUp},     {KEY_NPAGE, keys::kPgDn},
      {KEY_IC, keys::kIns},         {KEY_DC, keys::kDel},         {KEY_BACKSPACE, keys::kBack},
      {KEY_ENTER, keys::kEnter},    {KEY_BTAB, keys::kShiftTab},  {KEY_SLEFT, keys::kCtrlLeft},
      {KEY_SRIGHT, keys::kCtrlRight},
  };
  for (const auto& named : kNamed) {
    if (named.curses == k) return named.key;
  }
  return 0;
}

// The DOS key for a character read from the terminal (not Esc); 0 for none.
KeyCode KeyOfCharacter(unsigned int wc) {
  if (wc == 13) return keys::kEnter;
  if (wc == 10) return keys::kCtrlEnter;
  if (wc == 127 || wc == 8) return keys::kBack;
  if (wc == 9) return keys::kTab;
  if (wc == 0) return 0;
  if (wc < 27) return keys::Ctrl(static_cast<char>('@' + wc));
  if (wc < 0x80) return keys::Char(static_cast<uint8_t>(wc));
  return keys::Char(UnicodeToCp437(wc));
}

}  // namespace

bool TerminalBackend::Translate(int status, unsigned int wc, Event& ev) {
  State& s = *state_;
  if (status != KEY_CODE_YES) {
    if (wc == 27) return TranslateEscape(ev);
    const KeyCode code = KeyOfCharacter(wc);
    ev = Event::Key(code);
    return code != 0;
  }
  const int k = static_cast<int>(wc);
  if (k == KEY_MOUSE) return TranslateMouse(ev);
  if (k == KEY_RESIZE) {
    getmaxyx(stdscr, height_, width_);
    s.full = true;
    ev = Event::Command(cmScreenResized, 0, evBroadcast);
    ev.mouse.where = {width_, height_};
    return true;
  }
  const KeyCode code = KeyOfCursesCode(k, s.ownCodes);
  ev = Event::Key(code);
  return code != 0;
}

bool TerminalBackend::TranslateMouse(Event& ev) {
  State& s = *state_;
  MEVENT me;
  if (getmouse(&me) != OK) return false;
  Point at{me.x, me.y};
  auto press = [&](uint8_t buttons) {
    auto now = std::chrono::steady_clock::now();
    bool dbl = at == s.lastPressAt && now - s.lastPress < std::chrono::milliseconds(400);
    s.lastPress = dbl ? std::chrono::steady_clock::time_point{} : now;
    s.lastPressAt = at;
    s.buttonDown = true;
    return Event::Mouse(evMouseDown, at, buttons, dbl);
  };
  if (me.bstate & (BUTTON1_PRESSED | BUTTON3_PRESSED)) {
    ev = press((me.bstate & BUTTON1_PRESSED) ? mbLeft : mbRight);
    return true;
  }
  if (me.bstate & (BUTTON1_RELEASED | BUTTON3_RELEASED)) {
    // A press and release read together arrive as the release alone; the
    // click must not be lost.
    if (!s.buttonDown) {
      ev = press((me.bstate & BUTTON1_RELEASED) ? mbLeft : mbRight);
      s.pending.push_back(Event::Mouse(evMouseUp, at, 0));
    } else {
      ev = Event::Mouse(evMouseUp, at, 0);
    }
    s.buttonDown = false;
    return true;
  }
  return false;
}

// Escape alone, or the prefix of an Alt combination.
bool TerminalBackend::TranslateEscape(Event& ev) {
  State& s = *state_;
  int st2;
  unsigned int wc2;
  if (!ReadRaw(st2, wc2, 30)) {
    ev = Event::Key(keys::kEsc);
    return true;
  }
  if (st2 == KEY_CODE_YES) {
    Event inner;
    if (!Translate(st2, wc2, inner)) return false;
    // Some terminals send Alt+F1..F10 as Esc and the plain key; any other key
    // after Esc is Esc followed by that key.
    uint8_t scan = inner.what == evKeyDown ? ScanOf(inner.key) : 0;
    if (scan >= 0x3B && scan <= 0x44 && CharOf(inner.key) == 0) {
      inner.key = keys::AltF(scan - 0x3A);
      ev = inner;
    } else {
      ev = Event::Key(keys::kEsc);
      s.pending.push_back(inner);
    }
    return true;
  }
  if (wc2 == 27) {
    // Esc, then the start of another key (Esc or an Alt combination).
    ev = Event::Key(keys::kEsc);
    Event next;
    if (Translate(OK, 27, next)) s.pending.push_back(next);
    return true;
  }
  if (wc2 < 0x80 && std::isalnum(static_cast<int>(wc2))) {
    ev = Event::Key(keys::Alt(static_cast<char>(wc2)));
    return true;
  }
  ev = Event::Key(keys::kEsc);
  s.pending.push_back(Event::Key(keys::Char(static_cast<uint8_t>(wc2))));
  return true;
}

bool TerminalBackend::Read(Event& ev, int timeoutMs) {
  State& s = *state_;
  if (!s.pending.empty()) {
    ev = s.pending.front();
    s.pending.pop_front();
    return true;
  }
  if (closed_ || s.suspended) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
      left = ms > 0 ? static_cast<int>(ms) : 0;
    }
    int status;
    unsigned int wc;
    if (!ReadRaw(status, wc, left)) {
      if (closed_) return false;
      if (timeoutMs >= 0 && left == 0) return false;
      continue;
    }
    if (Translate(status, wc, ev)) return true;
    if (timeoutMs == 0) return false;
  }
}

void TerminalBackend::Suspend() {
  State& s = *state_;
  if (s.suspended) return;
  def_prog_mode();
  endwin();
  s.suspended = true;
}

void TerminalBackend::Resume() {
  State& s = *state_;
  if (!s.suspended) return;
  reset_prog_mode();
  clearok(curscr, TRUE);
  s.suspended = false;
  s.full = true;
  s.cursorState = -1;
  refresh();
}

}  // namespace platform::textui
