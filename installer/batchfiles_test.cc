// Tests of the batch files, byte for byte, on a temporary drive C: and an
// installer diskette A: that is the current directory.
#include "installer/batchfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "platform/dos/dos.h"
#include "tests/support/host_files.h"
#include "tests/support/temp_dir.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

using testsupport::ReadHostFile;

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "MZ";
}

std::string DosText(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

class BatchFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(DriveC() / "VESTRA");
    fs::create_directories(DriveA());
    dos::SetDriveMap("C=" + DriveC().string() + ";A=" + DriveA().string());
    // The installer runs from the diskette, and the install step works there.
    ASSERT_TRUE(dos::SetDrive(0).ok());
    ASSERT_TRUE(dos::ChangeDir("\\").ok());
  }
  fs::path DriveC() const { return root_ / "c"; }
  fs::path DriveA() const { return root_ / "a"; }

  testsupport::TempDir tmp_;
  fs::path root_ = tmp_.Path();
};

TEST_F(BatchFilesTest, WorkedExampleWithNovellAndUtilitiesOnThePath) {
  Touch(DriveC() / "DOS" / "RESTORE.EXE");
  Touch(DriveC() / "DOS" / "BACKUP.EXE");
  SearchPlaces places;
  places.path = "C:\\DOS";

  const BatchFilesWritten written =
      WriteBatchFiles("C:\\VESTRA", "C:\\VESTRA\\", "Novell Netware", places);
  EXPECT_TRUE(written.loopFile && written.rootStarter && written.convBat);

  EXPECT_EQ(ReadHostFile(DriveC() / "VESTRA" / "VESTRA.BAT"),
            DosText({
                "@echo off",
                "Intro",
                "REM VESTRA 1.0 - Copyright (c) its maker. All rights reserved.",
                ":top",
                "_VESTRA /n-1 %1 %2 %3 %4 %5 %6 %7 %8 %9 ",
                "if errorlevel 6 goto doERR",
                "if errorlevel 5 goto dorestB",
                "if errorlevel 4 goto dobackB",
                "if errorlevel 3 goto doqel",
                "if errorlevel 2 goto dorestA",
                "if errorlevel 1 goto dobackA",
                "goto bot",
                ":dorestA",
                "C:\\DOS\\RESTORE.EXE A: C:\\VESTRA\\*.*",
                "Pause",
                "ECHO Press Any Key to Return to VESTRA 1.0",
                "PAUSE >>NUL",
                "goto top",
                ":dorestB",
                "C:\\DOS\\RESTORE.EXE B: C:\\VESTRA\\*.*",
                "Pause",
                "ECHO Press Any Key to Return to VESTRA 1.0",
                "PAUSE >>NUL",
                "goto top",
                ":dobackA",
                "C:\\DOS\\BACKUP.EXE C:\\VESTRA\\*.*  A:",
                "ECHO Press Any Key to Return to VESTRA 1.0",
                "PAUSE >>NUL",
                "goto top",
                ":dobackB",
                "C:\\DOS\\BACKUP.EXE C:\\VESTRA\\*.*  B:",
                "ECHO Press Any Key to Return to VESTRA 1.0",
                "PAUSE >>NUL",
                "goto top",
                ":doqel",
                "qel /n-1 %1 %2 %3 %4 %5 %6 %7 %8 %9 ",
                "goto top",
                ":doErr",
                "ECHO An Unrecoverable Error Has Occured.",
                "Pause",
                ":bot",
            }));
  EXPECT_EQ(ReadHostFile(DriveC() / "VESTRA.BAT"),
            DosText({"@ECHO OFF", "C:", "CHDIR C:\\VESTRA",
                     "CALL VESTRA  %1 %2 %3 %4 %5 %6 %7 %8 %9 ", "CHDIR \\"}));
  EXPECT_EQ(ReadHostFile(DriveA() / "Conv.bat"),
            DosText({"@ECHO OFF", "C:", "CHDIR C:\\VESTRA", "VESTRA"}));
}

TEST_F(BatchFilesTest, NetworkIndexIsTheExactPositionOrZero) {
  for (size_t i = 0; i < kNetworkNames.size(); ++i) {
    EXPECT_EQ(NetworkIndex(kNetworkNames[i]), static_cast<int>(i));
  }
  EXPECT_EQ(NetworkIndex("novell netware"), 0);
  EXPECT_EQ(NetworkIndex("Novell Netware "), 0);
  EXPECT_EQ(NetworkIndex(""), 0);
}

TEST_F(BatchFilesTest, DefaultNetworkAndMissingUtilities) {
  WriteBatchFiles("C:\\VESTRA", "C:\\VESTRA\\", "No Network / Single User", SearchPlaces());
  const std::vector<std::string> lines = LoopFileLines("C:\\VESTRA\\", 0, DosUtilities());
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  const std::string loop = ReadHostFile(DriveC() / "VESTRA" / "VESTRA.BAT");
  EXPECT_EQ(loop, expected);
  EXPECT_NE(loop.find("\r\n_VESTRA /n-0 %1 %2 %3 %4 %5 %6 %7 %8 %9 \r\n"), std::string::npos);
  EXPECT_NE(loop.find("\r\nqel /n-0 %1 %2 %3 %4 %5 %6 %7 %8 %9 \r\n"), std::string::npos);
  EXPECT_NE(loop.find(":dorestA\r\necho Cannot Find DOS Restore Utility!\r\nPause\r\n"),
            std::string::npos);
  EXPECT_NE(loop.find(":dobackB\r\necho Cannot Find DOS Backup Utility!\r\nECHO Press"),
            std::string::npos);
  EXPECT_EQ(loop.find('\x1A'), std::string::npos);
}

TEST_F(BatchFilesTest, RelativeTargetKeepsItsFirstTwoCharacters) {
  fs::create_directories(DriveA() / "VESTRA");
  const BatchFilesWritten written =
      WriteBatchFiles("VESTRA", "VESTRA\\", "Banyan Vines", SearchPlaces());
  EXPECT_TRUE(written.loopFile);
  EXPECT_EQ(ReadHostFile(DriveC() / "VESTRA.BAT"),
            DosText({"@ECHO OFF", "VE", "CHDIR VESTRA", "CALL VESTRA  %1 %2 %3 %4 %5 %6 %7 %8 %9 ",
                     "CHDIR \\"}));
  EXPECT_EQ(ReadHostFile(DriveA() / "Conv.bat"),
            DosText({"@ECHO OFF", "VE", "CHDIR VESTRA", "VESTRA"}));
  const std::string loop = ReadHostFile(DriveA() / "VESTRA" / "VESTRA.BAT");
  EXPECT_NE(loop.find("_VESTRA /n-6 "), std::string::npos);
}

TEST_F(BatchFilesTest, PathWithEmptyEntriesAndHostEntries) {
  Touch(DriveC() / "DOS" / "RESTORE.EXE");
  Touch(DriveC() / "UTIL" / "BACKUP.COM");
  Touch(root_ / "outside" / "BACKUP.EXE");  // under no drive: DOS could never run it
  SearchPlaces places;
  places.path = ";;C:\\NOPE;;" + (root_ / "outside").string() + ";;C:\\DOS\\;" +
                (DriveC() / "UTIL").string() + ";";

  const DosUtilities utilities = FindDosUtilities(places);
  EXPECT_EQ(utilities.restore, "C:\\DOS\\RESTORE.EXE");
  EXPECT_EQ(utilities.backup, "C:\\UTIL\\BACKUP.COM");

  std::string path;
  EXPECT_FALSE(FindOnPath("NOTHERE.EXE", path, places));
  SearchPlaces empty;
  empty.path = ";;;";
  EXPECT_FALSE(FindOnPath("RESTORE.EXE", path, empty));
}

TEST_F(BatchFilesTest, UtilitiesInTheInstallersOwnDirectory) {
  Touch(DriveA() / "RESTORE.EXE");  // the current directory
  Touch(DriveC() / "INST" / "BACKUP.COM");
  Touch(DriveC() / "DOS" / "BACKUP.COM");
  SearchPlaces places;
  places.programDir = (DriveC() / "INST").string();
  places.path = "C:\\DOS";

  WriteBatchFiles("C:\\VESTRA", "C:\\VESTRA\\", "PCMOS 386", places);
  const std::string loop = ReadHostFile(DriveC() / "VESTRA" / "VESTRA.BAT");
  EXPECT_NE(loop.find(":dorestB\r\nRESTORE.EXE B: C:\\VESTRA\\*.*\r\n"), std::string::npos);
  EXPECT_NE(loop.find(":dobackA\r\nC:\\INST\\BACKUP.COM C:\\VESTRA\\*.*  A:\r\n"),
            std::string::npos);
}

TEST_F(BatchFilesTest, ExeAnywhereBeatsComInTheCurrentDirectory) {
  Touch(DriveA() / "RESTORE.COM");
  Touch(DriveC() / "DOS" / "RESTORE.EXE");
  SearchPlaces places;
  places.path = "C:\\DOS";
  EXPECT_EQ(FindDosUtilities(places).restore, "C:\\DOS\\RESTORE.EXE");
}

TEST_F(BatchFilesTest, RootOfDriveCIsRecognisedAndNeverGetsAStarter) {
  for (const char* target :
       {"C:", "c:\\", "  C:\\  ", "C:\\.", "C:\\VESTRA\\..", "C:\\\\", "C:/"}) {
    EXPECT_TRUE(TargetIsRootOfC(target)) << target;
  }
  for (const char* target : {"C:\\VESTRA", "A:\\", "\\", "VESTRA", ""}) {
    EXPECT_FALSE(TargetIsRootOfC(target)) << target;
  }
  ASSERT_TRUE(dos::SetDrive(2).ok());
  ASSERT_TRUE(dos::ChangeDir("\\").ok());
  EXPECT_TRUE(TargetIsRootOfC("\\"));
  EXPECT_TRUE(TargetIsRootOfC(""));
  ASSERT_TRUE(dos::SetDrive(0).ok());

  // Should the dialog be bypassed, the loop file stays the loop file.
  const BatchFilesWritten written = WriteBatchFiles("C:", "C:", "Alloy NTNX", SearchPlaces());
  EXPECT_TRUE(written.loopFile);
  EXPECT_FALSE(written.rootStarter);
  EXPECT_TRUE(written.convBat);
  const std::string loop = ReadHostFile(DriveC() / "VESTRA.BAT");
  EXPECT_TRUE(loop.starts_with("@echo off\r\nIntro\r\n"));
  EXPECT_NE(loop.find("_VESTRA /n-7 "), std::string::npos);
}

TEST_F(BatchFilesTest, AFileThatCannotBeCreatedDoesNotStopTheOthers) {
  const BatchFilesWritten written =
      WriteBatchFiles("C:\\MISSING", "C:\\MISSING\\", "CBIS Network", SearchPlaces());
  EXPECT_FALSE(written.loopFile);
  EXPECT_TRUE(written.rootStarter);
  EXPECT_TRUE(written.convBat);
  EXPECT_EQ(ReadHostFile(DriveA() / "Conv.bat"),
            DosText({"@ECHO OFF", "C:", "CHDIR C:\\MISSING", "VESTRA"}));
}

TEST_F(BatchFilesTest, HostPathTargetIsWrittenAsItsDosPath) {
  Touch(DriveC() / "DOS" / "RESTORE.EXE");
  SearchPlaces places;
  places.path = (DriveC() / "DOS").string();
  const std::string host = (DriveC() / "VESTRA").string();
  WriteBatchFiles(host, host + "/", "MS Generic (Share)", places);
  EXPECT_EQ(ReadHostFile(DriveA() / "Conv.bat"),
            DosText({"@ECHO OFF", "C:", "CHDIR C:\\VESTRA", "VESTRA"}));
  const std::string loop = ReadHostFile(DriveC() / "VESTRA" / "VESTRA.BAT");
  EXPECT_NE(loop.find("\r\nC:\\DOS\\RESTORE.EXE A: C:\\VESTRA\\*.*\r\n"), std::string::npos);
  EXPECT_NE(loop.find("_VESTRA /n-2 "), std::string::npos);
}

}  // namespace
}  // namespace installer
