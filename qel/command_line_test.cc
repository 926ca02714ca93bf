#include "qel/command_line.h"

#include <string>

#include <gtest/gtest.h>

namespace qel {
namespace {

struct ParamCase {
  const char* tail;
  char letter;
  const char* value;
};

class GetParamTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(GetParamTest, FindsTheValue) {
  const ParamCase& c = GetParam();
  EXPECT_EQ(qel::GetParam(c.tail, c.letter), c.value) << "tail: [" << c.tail << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetParamTest,
    ::testing::Values(
        ParamCase{"", 'T', ""},  // no tail
        ParamCase{" /t-PATIENTS.TXT /a-export", 'T', "PATIENTS.TXT"},
        ParamCase{" /t-PATIENTS.TXT /a-export", 'a', "export"},         // letter in either case
        ParamCase{"/T-x", 't', "x"}, ParamCase{" /n-3", 'T', ""},       // other switches left alone
        ParamCase{" /b-\"VESTRA 1.0\" /f-ALL.FMT", 'B', "VESTRA 1.0"},  // quotes keep blanks
        ParamCase{" /b-'vestra 1.0'", 'B', "vestra 1.0"},               // apostrophes too
        ParamCase{" /b-\"VESTRA 1.0", 'B', "VESTRA 1.0"},  // unclosed quote: to the end
        ParamCase{" /b-\"A'B\"", 'B', "A'B"},              // only the same quote closes
        ParamCase{" /t-A/B", 'T', "A"},                    // "/" ends an unquoted value
        ParamCase{" /t-A\tB", 'T', "A"},                   // so does a tab
        ParamCase{" / t - x", 'T', "x"},                   // blanks between the parts
        ParamCase{" /t-", 'T', ""},                        // at the very end
        ParamCase{" /t- /a-i", 'T', ""},                   // empty before the next switch
        ParamCase{" /b-first /b-second", 'B', "first"},    // first occurrence wins
        ParamCase{" /xt-no /t-yes", 'T', "yes"},           // "x" fails state 1
        ParamCase{" /tt-no /t-yes", 'T', "yes"},           // "t" then "t" fails state 2
        ParamCase{" //t-no", 'T', ""},                     // a failing "/" is not looked at again
        ParamCase{" /f-\"A /T-B.TXT\" /t-X", 'T', "B.TXT\""},  // quotes mean nothing before a value
        ParamCase{" t-x", 'T', ""}));                          // no "/"

TEST(ReadActionSwitchTest, FirstCharacterUpperCasedDecides) {
  struct Case {
    const char* value;
    bool import, exportRun;
  } cases[] = {{"i", true, false},      {"Import", true, false}, {"e", false, true},
               {"EXPORT", false, true}, {"x", false, false},     {"", false, false}};
  for (const Case& c : cases) {
    ProgramFlags flags;
    ReadActionSwitch(c.value, flags);
    EXPECT_EQ(flags.importRequest, c.import) << c.value;
    EXPECT_EQ(flags.exportRequest, c.exportRun) << c.value;
    EXPECT_FALSE(flags.batchMode);
  }
}

TEST(FileNameSettingTest, DosNamesAreCutHostPathsKeptWhole) {
  const std::string longDos = "C:\\" + std::string(100, 'D') + "\\IN.TXT";
  EXPECT_EQ(FileNameSetting(longDos), longDos.substr(0, kMaxFileName));
  EXPECT_EQ(FileNameSetting(std::string(100, 'n')), std::string(kMaxFileName, 'n'));
  const std::string longHost = "/srv/practice/" + std::string(100, 'h') + "/in.txt";
  EXPECT_EQ(FileNameSetting(longHost), longHost);
  EXPECT_EQ(FileNameSetting("data/out.txt"), "data/out.txt");
}

}  // namespace
}  // namespace qel
