// Tests of the help compiler: sources compiled, written and read back
// through the help file reader, and sources that must be refused.
#include "installer/helpfile_compiler.h"
#include "installer/help_test_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "installer/helpfile.h"
#include "platform/dos/dos.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

std::vector<std::string> PageLines(const HelpPage& page) {
  std::vector<std::string> lines;
  for (const HelpLine& line : page.lines) lines.push_back(line.Text());
  return lines;
}

class HelpCompilerTest : public testing_support::HelpTestDir {
 protected:
  HelpCompilerTest() : HelpTestDir(false) {}

  // Compiles the source and opens the result with the reader.
  void CompileAndOpen(std::string_view source, HelpFile& help) {
    HelpSource parsed;
    std::vector<HelpCompileError> errors;
    ASSERT_TRUE(ParseHelpSource(source, parsed, errors))
        << errors[0].line << ": " << errors[0].message;
    std::string file;
    ASSERT_TRUE(EncodeHelpFile(parsed, file, errors));
    const fs::path path = dir_ / "Install.HLP";
    std::ofstream(path, std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
    ASSERT_EQ(help.Open(path.string()), HelpOpenStatus::kOpen);
  }
};

constexpr std::string_view kSource =
    "@# a comment\n"
    "@width 40\n"
    "\n"
    "@topic 1 Installing\r\n"
    "{2}Installing{2}\n"
    "Press {3}Ctrl-S{3} to install.\n"
    "See {4|Networks} and {9|the end}.\n"
    "\n"
    "@page\n"
    "Braces: {{x} and {#196}{#65}\n"
    "@@ at the start\n"
    "\n"
    "\n"
    "@topic 4   Networks  \n"
    "Pick one.\n"
    "@topic 9\n"
    "No name, only reached by reference.\n"
    "@index 4\n"
    "@index 1\n";

TEST_F(HelpCompilerTest, EveryTopicReadsBack) {
  HelpFile help;
  CompileAndOpen(kSource, help);
  EXPECT_EQ(help.topicCount(), 9);
  EXPECT_EQ(help.header().textWidth, 40);
  EXPECT_EQ(help.header().indexWidth, 10);
  EXPECT_EQ(help.index(), (std::vector<uint16_t>{4, 1}));
  EXPECT_EQ(help.TopicName(1), "Installing");
  EXPECT_EQ(help.TopicName(4), "Networks");
  EXPECT_EQ(help.TopicName(9), "");

  const HelpTopic one = help.ReadTopic(1, 0);
  ASSERT_EQ(one.status, HelpTopicStatus::kShown);
  ASSERT_EQ(one.pages.size(), 2u);
  EXPECT_EQ(PageLines(one.pages[0]),
            (std::vector<std::string>{"Installing", "Press Ctrl-S to install.",
                                      "See Networks and the end.", ""}));
  EXPECT_EQ(PageLines(one.pages[1]), (std::vector<std::string>{"Braces: {x} and \xC4"
                                                               "A",
                                                               "@ at the start"}));
  EXPECT_EQ(one.pages[0].lines[0].spans[0].attribute, 2);
  EXPECT_EQ(one.pages[0].lines[1].spans[1].attribute, 3);
  EXPECT_EQ(one.pages[0].lines[1].spans[1].text, "Ctrl-S");
  ASSERT_EQ(one.crossRefs.size(), 2u);
  EXPECT_EQ(one.crossRefs[0].topic, 4);
  EXPECT_EQ(one.crossRefs[0].column, 4);
  EXPECT_EQ(one.crossRefs[0].length, 8);
  EXPECT_EQ(one.crossRefs[1].topic, 9);

  EXPECT_EQ(PageLines(help.ReadTopic(4, 0).pages[0]), (std::vector<std::string>{"Pick one."}));
  EXPECT_EQ(PageLines(help.ReadTopic(9, 0).pages[0]),
            (std::vector<std::string>{"No name, only reached by reference."}));
  for (const int absent : {2, 3, 5, 8, 10}) {
    EXPECT_EQ(help.ReadTopic(absent, 0).status, HelpTopicStatus::kAbsent) << absent;
  }
}

TEST_F(HelpCompilerTest, IndexDefaultsToNamedTopicsInOrder) {
  HelpFile help;
  CompileAndOpen("@topic 3 C\nc\n@topic 1 A\na\n@topic 2\nb\n", help);
  EXPECT_EQ(help.index(), (std::vector<uint16_t>{1, 3}));
}

TEST_F(HelpCompilerTest, NameByteRules) {
  const std::string longest(kHelpMaxNameLength, 'n');
  HelpFile help;
  CompileAndOpen("@topic 1 " + longest +
                     "\nx\n@topic 2 \xE1"
                     "b\ny\n",
                 help);
  EXPECT_EQ(help.TopicName(1), longest);
  EXPECT_EQ(help.TopicName(2),
            "\xE1"
            "b");

  // The stored name byte is NOT length, so bit 7 is set and 0 names are FFh.
  HelpSource parsed;
  std::vector<HelpCompileError> errors;
  ASSERT_TRUE(ParseHelpSource("@topic 1 abc\nx\n", parsed, errors));
  std::string file;
  ASSERT_TRUE(EncodeHelpFile(parsed, file, errors));
  const size_t nameTable = HelpHeader::kEncodedLength + 2;
  EXPECT_EQ(static_cast<uint8_t>(file[nameTable]), 0xFC);
  EXPECT_EQ(static_cast<uint8_t>(file[nameTable + 1]), static_cast<uint8_t>(~'a'));
}

TEST_F(HelpCompilerTest, ManyPagesAndAPackedTextOfRareBytes) {
  std::string source = "@topic 1 Many\n";
  for (int p = 0; p < kHelpMaxPages; ++p) {
    if (p > 0) source += "@page\n";
    source += "page " + std::to_string(p) + " {#250}{#251}{#252}{#253}{#254}{#200}{#201}\n";
  }
  HelpFile help;
  CompileAndOpen(source, help);
  const HelpTopic topic = help.ReadTopic(1, 0);
  ASSERT_EQ(topic.pages.size(), static_cast<size_t>(kHelpMaxPages));
  EXPECT_EQ(PageLines(topic.pages[19]),
            (std::vector<std::string>{"page 19 \xFA\xFB\xFC\xFD\xFE\xC8\xC9"}));
}

struct BadSource {
  const char* name;
  std::string source;
  int line;  // of the first error
};

void PrintTo(const BadSource& s, std::ostream* os) {
  *os << s.name;
}

class BadSourceTest : public testing::TestWithParam<BadSource> {};

TEST_P(BadSourceTest, IsRefusedWithTheLine) {
  HelpSource parsed;
  std::vector<HelpCompileError> errors;
  EXPECT_FALSE(ParseHelpSource(GetParam().source, parsed, errors));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].line, GetParam().line) << errors[0].message;
}

std::string TooMany(const char* item, int count) {
  std::string source = "@topic 1 T\n";
  for (int i = 0; i < count; ++i) source += item;
  return source;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSourceTest,
    testing::Values(BadSource{"TextBeforeTopic", "\nhello\n@topic 1 A\n", 2},
                    BadSource{"UnknownDirective", "@topic 1 A\n@pgae\n", 2},
                    BadSource{"TopicZero", "@topic 0 A\n", 1},
                    BadSource{"TopicTwice", "@topic 1 A\n@topic 1 B\n", 2},
                    BadSource{"ReferenceToNowhere", "@topic 1 A\nsee {2|B}\n", 2},
                    BadSource{"ReferenceNotClosed", "@topic 1 A\nsee {2|B\n@topic 2 B\n", 2},
                    BadSource{"IndexOfUnnamed", "@topic 1\nx\n@index 1\n", 3},
                    BadSource{"IndexOfUndefined", "@topic 1 A\n@index 1 7\n", 2},
                    BadSource{"NameTooLong", "@topic 1 " + std::string(128, 'n') + "\n", 1},
                    BadSource{"ControlCharacter", "@topic 1 A\ntab\there\n", 2},
                    BadSource{"ControlCodeByNumber", "@topic 1 A\n{#13}\n", 2},
                    BadSource{"LineTooWide", "@width 5\n@topic 1 A\n123456\n", 3},
                    BadSource{"WidthAfterTopics", "@topic 1 A\n@width 40\n", 2},
                    BadSource{"UnknownMarkup", "@topic 1 A\n{b}\n", 2},
                    BadSource{"TooManyPages", TooMany("@page\n", kHelpMaxPages), 1},
                    BadSource{"TooManyReferences", TooMany("{1|x}\n", kHelpMaxCrossRefs + 1), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpCompilerTest, InstallersOwnHelpCompilesWithTopicOneAndAnIndex) {
  std::ifstream in("installer/help/install.hlp.txt", std::ios::binary);
  ASSERT_TRUE(in) << "run from the project root";
  const std::string source(std::istreambuf_iterator<char>(in), {});
  HelpFile help;
  CompileAndOpen(source, help);
  ASSERT_FALSE(help.index().empty());
  EXPECT_EQ(help.index().front(), 1);
  for (const uint16_t topic : help.index()) {
    const HelpTopic shown = help.ReadTopic(topic, 20);
    EXPECT_EQ(shown.status, HelpTopicStatus::kShown) << topic;
    EXPECT_FALSE(shown.name.empty()) << topic;
    for (const HelpPage& page : shown.pages) {
      for (const HelpLine& line : page.lines) {
        EXPECT_LE(line.Text().size(), static_cast<size_t>(help.header().textWidth)) << topic;
      }
    }
  }
}

// The tool itself: its exit codes, and a file the reader opens.
TEST_F(HelpCompilerTest, HelpcToolWritesOrRefuses) {
  const char* buildDir = std::getenv("VESTRA_BUILD_DIR");
  const fs::path helpc = buildDir == nullptr ? fs::path() : fs::path(buildDir) / "tools" / "helpc";
  if (helpc.empty() || !fs::exists(helpc)) GTEST_SKIP() << "helpc not built";
  const auto run = [&](const fs::path& source, const fs::path& out) {
    const std::string command =
        "'" + helpc.string() + "' '" + source.string() + "' '" + out.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const fs::path out = dir_ / "Install.HLP";
  EXPECT_EQ(run(fs::absolute("installer/help/install.hlp.txt"), out), 0);
  HelpFile help;
  EXPECT_EQ(help.Open(out.string()), HelpOpenStatus::kOpen);
  EXPECT_EQ(help.ReadTopic(1, 20).status, HelpTopicStatus::kShown);
  help.Close();

  std::ofstream(dir_ / "bad.txt") << "@topic 1 A\nsee {2|nowhere}\n";
  EXPECT_EQ(run(dir_ / "bad.txt", dir_ / "bad.HLP"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "bad.HLP"));
  EXPECT_EQ(run(dir_ / "missing.txt", dir_ / "missing.HLP"), 1);
}

}  // namespace
}  // namespace installer
