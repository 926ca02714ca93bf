// dosunzip as a user runs it: a legacy archive unpacked into a fresh
// directory, its lines on standard output and its exit codes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DosunzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = e2e::BuildPath("tools/dosunzip");
    if (!fs::exists(program)) GTEST_SKIP() << "dosunzip is not built: " << program;
  }
  testsupport::TempDir tmp_;
  fs::path target = tmp_.Path();
  std::string program;
};

TEST_F(DosunzipTest, UnpacksEveryLegacyMethodWithItsProgressLines) {
  std::string out;
  const std::string archive = fs::absolute("../shared/fixtures/zip/legacy/multi.zip");
  int code = e2e::RunCommand(e2e::ShellQuote(program) + " --make-dirs " + e2e::ShellQuote(archive) +
                                 " " + e2e::ShellQuote(target.string()) + " </dev/null",
                             &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find(" Installing "), std::string::npos) << out;
  EXPECT_NE(out.find("Unknown compression method."), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(target / "README.TXT")) << out;
  EXPECT_TRUE(fs::exists(target / "BIN" / "SETUP.EXE")) << out;
  EXPECT_EQ(fs::file_size(target / "DOCS" / "INDEX.TXT"), 0u);  // deflated: left empty
  EXPECT_GT(ReadAll(target / "DOCS" / "GUIDE.TXT").size(), 0u);
}

TEST_F(DosunzipTest, RefusesBadUseAndANonArchive) {
  std::string out;
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program), &out), 2) << out;
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program) + " --help", &out), 0);
  EXPECT_NE(out.find("dosunzip"), std::string::npos);
  const fs::path bogus = target / "NOTZIP.ZIP";
  std::ofstream(bogus) << "this is not an archive";
  e2e::RunCommand(e2e::ShellQuote(program) + " " + e2e::ShellQuote(bogus.string()) + " " +
                      e2e::ShellQuote(target.string()),
                  &out);
  EXPECT_NE(out.find("Invalid Zipfile Header"), std::string::npos) << out;
  // An archive that is not there, or an output file that cannot be made, is
  // a failure to a script.
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program) + " " +
                                e2e::ShellQuote((target / "NONE.ZIP").string()) + " " +
                                e2e::ShellQuote(target.string()) + " 2>&1",
                            &out),
            1)
      << out;
  EXPECT_NE(out.find("dosunzip: cannot open"), std::string::npos) << out;
  const std::string archive = fs::absolute("../shared/fixtures/zip/legacy/multi.zip");
  EXPECT_EQ(e2e::RunCommand(e2e::ShellQuote(program) + " " + e2e::ShellQuote(archive) + " " +
                                e2e::ShellQuote((target / "no-such-dir").string()),
                            &out),
            1)
      << out;
  EXPECT_NE(out.find("Can't create output: "), std::string::npos) << out;
}

}  // namespace
