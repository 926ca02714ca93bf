// The terminal backend on a pseudo-terminal: key sequences as terminals send
// them become DOS key codes, and only changed cells are written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/textui/terminal_backend.h"

namespace platform::textui {
namespace {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slaveIn = std::fopen(ptsname(master), "r");
    slaveOut = std::fopen(ptsname(master), "w");
    ASSERT_TRUE(slaveIn && slaveOut);
    TerminalBackend::Options o;
    o.in = slaveIn;
    o.out = slaveOut;
    o.term = "xterm-256color";
    o.mouse = WantMouse();
    backend = TerminalBackend::Open(o);
    if (!backend) GTEST_SKIP() << "no terminfo entry for xterm-256color";
    Drain();
  }
  virtual bool WantMouse() const { return false; }
  void TearDown() override {
    backend.reset();
    if (slaveIn) std::fclose(slaveIn);
    if (slaveOut) std::fclose(slaveOut);
    if (master >= 0) close(master);
  }
  // Reads what the program wrote to the terminal.
  std::string Drain() {
    std::string out;
    char buf[4096];
    struct pollfd p {
      master, POLLIN, 0
    };
    while (poll(&p, 1, 20) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  KeyCode NextKey() {
    Event ev;
    if (!backend->Read(ev, 500) || ev.what != evKeyDown) return 0;
    return ev.key;
  }

  int master = -1;
  FILE* slaveIn = nullptr;
  FILE* slaveOut = nullptr;
  std::unique_ptr<TerminalBackend> backend;
};

TEST_F(PtyTest, TerminalSequencesBecomeDosKeyCodes) {
  struct Case {
    const char* bytes;
    std::vector<KeyCode> keys;
  };
  const Case cases[] = {
      {"\033OP", {keys::F(1)}},
      {"\033[21~", {keys::F(10)}},
      {"\033[1;3P", {keys::AltF(1)}},
      {"\033[1;3Q", {keys::AltF(2)}},
      {"\033[1;3R", {keys::AltF(3)}},
      {"\033[1;2Q", {keys::ShiftF(2)}},
      {"\033[15;5~", {keys::CtrlF(5)}},
      {"\033x", {keys::Alt('X')}},
      {"\033\033x", {keys::kEsc, keys::Alt('X')}},  // Esc, then Alt+X
      {"\033[Z", {keys::kShiftTab}},
      {"\023\021", {keys::Ctrl('S'), keys::Ctrl('Q')}},  // flow control is off
      {"\r\n\t\177", {keys::kEnter, keys::kCtrlEnter, keys::kTab, keys::kBack}},
      {"\033OA\033OB\033OD\033OC", {keys::kUp, keys::kDown, keys::kLeft, keys::kRight}},
      {"\033[A\033[B", {keys::kUp, keys::kDown}},  // normal cursor mode
      {"\033[1;5D\033[3~\033[2~", {keys::kCtrlLeft, keys::kDel, keys::kIns}},
      {"a\xc3\xbc", {keys::Char('a'), 0x81}},  // UTF-8 input to code page 437
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    Type(c.bytes);
    for (KeyCode k : c.keys) EXPECT_EQ(NextKey(), k);
  }
  // A lone Esc is Esc once the rest of a sequence fails to come.
  Type("\033");
  EXPECT_EQ(NextKey(), keys::kEsc);
  Event ev;
  EXPECT_FALSE(backend->Read(ev, 0));
}

TEST_F(PtyTest, OnlyChangedCellsAreWritten) {
  Screen s(backend->Width(), backend->Height());
  s.Fill(s.Bounds(), 0xB0, 0x71);
  EXPECT_EQ(backend->Present(s, {0, 0}, false), s.Width() * s.Height());
  std::string first = Drain();
  EXPECT_NE(first.find("\u2591"), std::string::npos);  // cp437 B0h through Unicode
  EXPECT_EQ(backend->Present(s, {0, 0}, false), 0);
  EXPECT_EQ(Drain(), "");
  s.Text(3, 2, "\xC9\xCD", 0x1F);
  EXPECT_EQ(backend->Present(s, {0, 0}, false), 2);
  std::string second = Drain();
  EXPECT_NE(second.find("\u2554\u2550"), std::string::npos);
  EXPECT_LT(second.size() * 20, first.size());  // a few bytes, not a screen
}

TEST_F(PtyTest, SuspendGivesTheTerminalBackAndResumeRedrawsAll) {
  Screen s(backend->Width(), backend->Height());
  backend->Present(s, {0, 0}, false);
  Drain();
  backend->Suspend();
  Event ev;
  EXPECT_FALSE(backend->Read(ev, 0));  // no input while suspended
  backend->Resume();
  EXPECT_EQ(backend->Present(s, {0, 0}, false), s.Width() * s.Height());
}

class PtyMouseTest : public PtyTest {
 protected:
  bool WantMouse() const override { return true; }
  Event NextEvent() {
    Event ev;
    if (!backend->Read(ev, 500)) ev.Clear();
    return ev;
  }
};

TEST_F(PtyMouseTest, ClicksAndDoubleClicksAtTheirCell) {
  // SGR mouse reports, 1-based: press and release at column 11, row 4.
  Type("\033[<0;11;4M");
  Event down = NextEvent();
  Type("\033[<0;11;4m");
  Event up = NextEvent();
  EXPECT_EQ(down.what, evMouseDown);
  EXPECT_EQ(down.mouse.where, (Point{10, 3}));
  EXPECT_FALSE(down.mouse.doubleClick);
  EXPECT_EQ(up.what, evMouseUp);
  Type("\033[<0;11;4M");
  Event second = NextEvent();
  Type("\033[<0;11;4m");
  NextEvent();
  EXPECT_EQ(second.what, evMouseDown);
  EXPECT_TRUE(second.mouse.doubleClick);
  // A third click starts counting again; a click elsewhere is a single one.
  // Press and release in one read still make a click.
  Type("\033[<0;40;2M\033[<0;40;2m");
  Event quick = NextEvent();
  EXPECT_EQ(quick.what, evMouseDown);
  EXPECT_EQ(quick.mouse.where, (Point{39, 1}));
  EXPECT_EQ(NextEvent().what, evMouseUp);
  Type("\033[<0;30;9M");
  Event other = NextEvent();
  EXPECT_EQ(other.mouse.where, (Point{29, 8}));
  EXPECT_FALSE(other.mouse.doubleClick);
}

}  // namespace
}  // namespace platform::textui
