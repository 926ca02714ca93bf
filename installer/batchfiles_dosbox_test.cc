// Runs the written batch files in a real DOS command processor (the dosbox
// emulator, without a screen), with stand-ins assembled by nasm for every
// program the loop calls. Each stand-in logs its command line; the tracking
// program's stand-in ends with the exit codes of a script, so the test sees
// which program the loop ran for each code and that the loop ends. Skipped
// when dosbox or nasm is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "installer/batchfiles.h"
#include "platform/dos/dos.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

using testsupport::ReadHostFile;

bool HaveProgram(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// The log's lines with runs of blanks folded to one and no blanks at the ends,
// since the command processor may keep or drop the blanks of empty %n.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, folded;
    while (words >> word) folded += (folded.empty() ? "" : " ") + word;
    lines.push_back(folded);
  }
  return lines;
}

class BatchFilesInDosTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("dosbox") || !HaveProgram("nasm")) {
      GTEST_SKIP() << "dosbox or nasm not installed";
    }
    standin_ = fs::absolute("installer/batchfiles_standin.asm");
    ASSERT_TRUE(fs::exists(standin_)) << "run from the project root";
    fs::create_directories(root_ / "c" / "VESTRA");
    fs::create_directories(root_ / "c" / "DOS");
    fs::create_directories(root_ / "a");

    Assemble(root_ / "c" / "VESTRA" / "_VESTRA.COM", "_VESTRA", "-DSCRIPTED");
    Assemble(root_ / "c" / "VESTRA" / "INTRO.COM", "INTRO", "-DCODE=0");
    Assemble(root_ / "c" / "VESTRA" / "QEL.COM", "QEL", "-DCODE=7");       // ignored by the loop
    Assemble(root_ / "c" / "DOS" / "RESTORE.COM", "RESTORE", "-DKEYS=2");  // Pause, PAUSE >>NUL
    Assemble(root_ / "c" / "DOS" / "BACKUP.COM", "BACKUP", "-DKEYS=1");    // PAUSE >>NUL

    // Install as the installer does: from the diskette A:, utilities on the PATH.
    dos::SetDriveMap("C=" + (root_ / "c").string() + ";A=" + (root_ / "a").string());
    ASSERT_TRUE(dos::SetDrive(0).ok());
    ASSERT_TRUE(dos::ChangeDir("\\").ok());
    SearchPlaces places;
    places.path = "C:\\DOS";
    const BatchFilesWritten written =
        WriteBatchFiles("C:\\VESTRA", "C:\\VESTRA\\", "Novell Netware", places);
    ASSERT_TRUE(written.loopFile && written.rootStarter && written.convBat);

    std::ofstream(root_ / "dosbox.conf") << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n"
                                            "[cpu]\ncycles=max\n";
  }
  void Assemble(const fs::path& out, const std::string& name, const std::string& option) {
    const std::string command = "nasm -f bin \"-DNAME='" + name + "'\" " + option + " -o " +
                                Quoted(out) + " " + Quoted(standin_);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Runs the commands in dosbox with C: and A: mounted; gives its exit status.
  int RunDos(const std::vector<std::string>& commands) {
    std::string command = "cd " + Quoted(root_) +
                          " && HOME=. SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 "
                          "dosbox -conf dosbox.conf -c 'mount c c' -c 'mount a a'";
    for (const std::string& c : commands) command += " -c '" + c + "'";
    command += " -c exit >dosbox.log 2>&1";
    return std::system(command.c_str());
  }

  void Codes(std::string_view codes) { std::ofstream(root_ / "c" / "CODES.TXT") << codes; }
  std::vector<std::string> Log() { return LogLines(ReadHostFile(root_ / "c" / "LOG.TXT")); }

  fs::path standin_;
  testsupport::TempDir tmp_;
  fs::path root_ = tmp_.Path();
};

TEST_F(BatchFilesInDosTest, RootStarterRunsTheLoopForEveryExitCode) {
  Codes("123459");
  ASSERT_EQ(RunDos({"c:", "call c:\\vestra.bat ONE two", "echo here>HERE.TXT"}), 0)
      << "the loop did not end: " << ReadHostFile(root_ / "dosbox.log");
  const std::string run = "_VESTRA /n-1 ONE two";
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "INTRO", run,
                       "BACKUP C:\\VESTRA\\*.* A:",  // 1
                       run,
                       "RESTORE A: C:\\VESTRA\\*.*",  // 2
                       run,
                       "QEL /n-1 ONE two",  // 3
                       run,
                       "BACKUP C:\\VESTRA\\*.* B:",  // 4
                       run,
                       "RESTORE B: C:\\VESTRA\\*.*",  // 5
                       run,                           // 9: error, end
                   }));
  EXPECT_EQ(ReadHostFile(root_ / "c" / "CODES.TXT"), "xxxxxx");
  // The starter goes back to the root when the loop ends.
  EXPECT_TRUE(fs::exists(root_ / "c" / "HERE.TXT"));
}

TEST_F(BatchFilesInDosTest, ConvBatStartsTheLoopFromTheDiskette) {
  Codes("30");
  ASSERT_EQ(RunDos({"a:", "call conv.bat"}), 0)
      << "the loop did not end: " << ReadHostFile(root_ / "dosbox.log");
  EXPECT_EQ(Log(), (std::vector<std::string>{"INTRO", "_VESTRA /n-1", "QEL /n-1", "_VESTRA /n-1"}));
  EXPECT_EQ(ReadHostFile(root_ / "c" / "CODES.TXT"), "xx");
}

}  // namespace
}  // namespace installer
