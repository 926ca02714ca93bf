// Tests of the help file reader: unpacking, layout of the control codes, and
// files that are missing, damaged or cut short.
#include "installer/helpfile.h"
#include "installer/help_test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/fault.h"

namespace installer {
namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

std::vector<std::string> PageLines(const HelpPage& page) {
  std::vector<std::string> lines;
  for (const HelpLine& line : page.lines) lines.push_back(line.Text());
  return lines;
}

std::string Codes(std::initializer_list<int> bytes) {
  std::string s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(HelpUnpackTest, NibblesLowFirstAndEscapes) {
  std::array<uint8_t, 16> table{};
  for (int i = 0; i < 15; ++i) table[i] = static_cast<uint8_t>('a' + i);
  // "ab" from nibbles 0,1; then an escape for 'Z' (5Ah: low A, high 5); then 'c'.
  const std::string packed = Codes({0x10, 0xAF, 0x25});
  EXPECT_EQ(UnpackTopic(packed, table, 100), "abZc");
  EXPECT_EQ(UnpackTopic(packed, table, 3), "abZ");
  // An escape cut short by the end of the packed bytes ends the text.
  EXPECT_EQ(UnpackTopic(Codes({0xF0}), table, 100), "a");
  EXPECT_EQ(UnpackTopic(Codes({0x5F}), table, 100), "");
}

TEST(HelpNameTest, LengthIgnoresBitSeven) {
  EXPECT_EQ(NameLengthOf(0xFF), 0u);
  EXPECT_EQ(NameLengthOf(0x7F), 0u);
  EXPECT_EQ(NameLengthOf(0xFA), 5u);
  EXPECT_EQ(NameLengthOf(0x7A), 5u);
  EXPECT_EQ(NameLengthOf(0x80), 127u);
  for (size_t length : {0u, 1u, 20u, 127u}) EXPECT_EQ(NameLengthOf(NameLengthByte(length)), length);
}

TEST(HelpLayoutTest, LinesPagesAttributesAndReferences) {
  const std::string text = "Intro" + Codes({13, 1}) + "bold" + Codes({2}) + "both" +
                           Codes({2, 1, 13}) + "see " + Codes({4, 0x2C, 0x01, 5}) + "there" +
                           Codes({5, 12}) + "page two" + Codes({0}) + "never shown";
  const HelpTopic topic = LayoutTopic(text, 0);
  ASSERT_EQ(topic.pages.size(), 2u);
  EXPECT_EQ(PageLines(topic.pages[0]),
            (std::vector<std::string>{"Intro", "boldboth", "see there"}));
  EXPECT_EQ(PageLines(topic.pages[1]), (std::vector<std::string>{"page two"}));

  const std::vector<HelpSpan>& spans = topic.pages[0].lines[1].spans;
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].attribute, 1);
  EXPECT_EQ(spans[1].attribute, 2);

  ASSERT_EQ(topic.crossRefs.size(), 1u);
  const HelpCrossRef& ref = topic.crossRefs[0];
  EXPECT_EQ(ref.topic, 300);
  EXPECT_EQ(ref.page, 0);
  EXPECT_EQ(ref.line, 2);
  EXPECT_EQ(ref.column, 4);
  EXPECT_EQ(ref.length, 5);
  const HelpSpan& refSpan = topic.pages[0].lines[2].spans.back();
  EXPECT_TRUE(refSpan.reference);
  EXPECT_EQ(refSpan.crossRef, 0);
  EXPECT_EQ(refSpan.text, "there");
}

TEST(HelpLayoutTest, AttributeStackHoldsFour) {
  // 1 2 3 1 push four; the fifth (2) does not fit; 1 pops back to 3.
  const HelpTopic topic = LayoutTopic(Codes({1, 2, 3, 1, 2, 'a', 1, 'b', 3, 'c'}), 0);
  const std::vector<HelpSpan>& spans = topic.pages[0].lines[0].spans;
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].attribute, 1);
  EXPECT_EQ(spans[1].attribute, 3);
  EXPECT_EQ(spans[2].attribute, 2);
}

TEST(HelpLayoutTest, LimitsOfPagesReferencesAndWindow) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += Codes({4, 1, 0, 5, 'r', 5});
  for (int p = 0; p < 30; ++p) text += Codes({12, 'p'});
  const HelpTopic topic = LayoutTopic(text, 0);
  EXPECT_EQ(topic.crossRefs.size(), static_cast<size_t>(kHelpMaxCrossRefs));
  EXPECT_EQ(topic.pages.size(), static_cast<size_t>(kHelpMaxPages));
  // References past the limit are still shown, but cannot be selected.
  EXPECT_EQ(topic.pages[0].lines[0].Text(), std::string(60, 'r'));
  EXPECT_EQ(topic.pages[0].lines[0].spans.back().crossRef, -1);

  // A full window starts the next page.
  const HelpTopic paged = LayoutTopic(Codes({'1', 13, '2', 13, '3', 13, '4', 13, '5'}), 2);
  ASSERT_EQ(paged.pages.size(), 3u);
  EXPECT_EQ(PageLines(paged.pages[2]), (std::vector<std::string>{"5"}));

  // A reference code cut off by the end of the text.
  EXPECT_EQ(LayoutTopic(Codes({'x', 4, 1}), 0).pages[0].lines[0].Text(), "x");
}

// A help file built by hand: topic 1 "Hi" with the text "ab", topic 2
// without a name and absent, index [1].
std::string SmallHelpFile() {
  HelpHeader header;
  header.topicCount = 2;
  header.maxTopicLength = 3;
  header.indexCount = 1;
  header.nameTableLength = 3;
  header.textWidth = 76;
  header.indexWidth = 2;
  header.nibbleTable = {'a', 'b', 0};
  std::string file;
  header.EncodeTo(file);
  file += Codes({0x00, 0x00, 0xFF, 0xFF});                                        // name offsets
  file += Codes({0xFD, static_cast<uint8_t>(~'H'), static_cast<uint8_t>(~'i')});  // "Hi"
  file += Codes({0x01, 0x00});                                                    // index
  HelpTopicEntry one;
  one.offset = static_cast<uint32_t>(file.size() + 12);
  one.length = 2;
  one.EncodeTo(file);
  HelpTopicEntry().EncodeTo(file);  // absent
  file += Codes({0x10, 0x02});      // 'a' 'b' end
  return file;
}

class HelpFileTest : public testing_support::HelpTestDir {
 protected:
  HelpFileTest() : HelpTestDir(true) {}
};

TEST_F(HelpFileTest, ReadsTablesAndTopics) {
  WriteHelp(SmallHelpFile());
  HelpFile help;
  ASSERT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kOpen);
  EXPECT_EQ(help.topicCount(), 2);
  EXPECT_EQ(help.header().textWidth, 76);
  EXPECT_EQ(help.TopicName(1), "Hi");
  EXPECT_EQ(help.TopicName(2), "");
  EXPECT_EQ(help.index(), (std::vector<uint16_t>{1}));

  const HelpTopic one = help.ReadTopic(1, 20);
  EXPECT_EQ(one.status, HelpTopicStatus::kShown);
  EXPECT_EQ(one.name, "Hi");
  EXPECT_EQ(PageLines(one.pages[0]), (std::vector<std::string>{"ab"}));
}

TEST_F(HelpFileTest, AbsentTopicsSayThereIsNoHelp) {
  WriteHelp(SmallHelpFile());
  HelpFile help;
  ASSERT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kOpen);
  for (const int topic : {0, 2, 3, 65535, -1}) {
    const HelpTopic shown = help.ReadTopic(topic, 20);
    EXPECT_EQ(shown.status, HelpTopicStatus::kAbsent) << topic;
    ASSERT_EQ(shown.pages.size(), 1u);
    EXPECT_EQ(PageLines(shown.pages[0]), (std::vector<std::string>{std::string(kNoHelpText)}));
  }
}

TEST_F(HelpFileTest, FoundOnThePathWhenNotInTheCurrentDirectory) {
  fs::create_directories(dir_ / "HELP");
  {
    std::ofstream out(dir_ / "HELP" / "INSTALL.HLP", std::ios::binary);
    out << SmallHelpFile();
  }
  HelpFile help;
  EXPECT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kNotFound);
  SearchPlaces places;
  places.path = "C:\\NONE;;C:\\HELP";
  EXPECT_EQ(help.OpenInstallHelp(places), HelpOpenStatus::kOpen);
  EXPECT_EQ(help.TopicName(1), "Hi");
}

struct BadFile {
  const char* name;
  std::string bytes;
  HelpOpenStatus expected;
};

void PrintTo(const BadFile& f, std::ostream* os) {
  *os << f.name;
}

std::string Patched(size_t at, std::initializer_list<int> bytes) {
  std::string file = SmallHelpFile();
  for (const int b : bytes) file[at++] = static_cast<char>(b);
  return file;
}

class BadHelpFileTest : public HelpFileTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadHelpFileTest, IsRefusedAtOpen) {
  WriteHelp(GetParam().bytes);
  HelpFile help;
  EXPECT_EQ(help.OpenInstallHelp(SearchPlaces()), GetParam().expected);
  // Whatever happened, asking for a topic is answered without another topic's text.
  EXPECT_NE(help.ReadTopic(1, 20).status, HelpTopicStatus::kShown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadHelpFileTest,
    testing::Values(
        BadFile{"Empty", "", HelpOpenStatus::kBadFile},
        BadFile{"ShortHeader", SmallHelpFile().substr(0, 20), HelpOpenStatus::kBadFile},
        BadFile{"WrongSignature", Patched(0, {'O', 'P', 'H', '2'}), HelpOpenStatus::kBadFile},
        BadFile{"LowerCaseSignature", Patched(0, {'o', 'p', 'h', '1'}), HelpOpenStatus::kBadFile},
        BadFile{"TablesCutShort", SmallHelpFile().substr(0, 45), HelpOpenStatus::kBadFile},
        BadFile{"TooManyTopics", Patched(4, {0xFF, 0x7F}), HelpOpenStatus::kBadFile},
        BadFile{"NameOffsetPastTable", Patched(34, {0x09, 0x00}), HelpOpenStatus::kBadFile},
        BadFile{"NameLongerThanTable", Patched(38, {0x00}), HelpOpenStatus::kBadFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpFileTest, TopicPastTheEndIsDamagedNotACrash) {
  std::string file = SmallHelpFile();
  const size_t entryAt = 34 + 4 + 3 + 2;
  WriteHelp(file.substr(0, file.size() - 1));  // the text cut short
  HelpFile help;
  ASSERT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kOpen);
  HelpTopic topic = help.ReadTopic(1, 20);
  EXPECT_EQ(topic.status, HelpTopicStatus::kDamaged);
  EXPECT_EQ(PageLines(topic.pages[0]), (std::vector<std::string>{std::string(kDamagedHelpText)}));

  file[entryAt + 3] = static_cast<char>(0x7F);  // offset far past the end
  WriteHelp(file);
  ASSERT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kOpen);
  EXPECT_EQ(help.ReadTopic(1, 20).status, HelpTopicStatus::kDamaged);
}

TEST_F(HelpFileTest, EveryTruncationIsHandled) {
  const std::string file = SmallHelpFile();
  for (size_t length = 0; length < file.size(); ++length) {
    WriteHelp(file.substr(0, length));
    HelpFile help;
    const HelpOpenStatus status = help.OpenInstallHelp(SearchPlaces());
    if (status == HelpOpenStatus::kOpen) {
      EXPECT_NE(help.ReadTopic(1, 20).status, HelpTopicStatus::kShown) << length;
    }
  }
}

TEST_F(HelpFileTest, ReadErrorsAreNotOpenable) {
  WriteHelp(SmallHelpFile());
  dos::FaultInjector faults;
  faults.FailCall(dos::kFnRead, 1, dos::kErrGeneralFailure);
  HelpFile help;
  EXPECT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kNotOpenable);
}

TEST_F(HelpFileTest, OpensDenyingWritesAndClosesOnDestruction) {
  WriteHelp(SmallHelpFile());
  dos::FaultInjector faults;
  {
    HelpFile help;
    ASSERT_EQ(help.OpenInstallHelp(SearchPlaces()), HelpOpenStatus::kOpen);
    EXPECT_EQ(faults.Count(uint16_t{dos::kFnOpen} | uint16_t{dos::kShareDenyWrite}), 1);
    EXPECT_EQ(faults.Count(dos::kFnClose), 0);
  }
  EXPECT_EQ(faults.Count(dos::kFnClose), 1);
}

}  // namespace
}  // namespace installer
