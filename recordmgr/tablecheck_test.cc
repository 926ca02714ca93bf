// The integrity check's view of a table's dialog file: fresh, a station
// area, a journal left by a change that stopped, or damage.
#include "recordmgr/tablecheck.h"

#include <fstream>

#include "recordmgr/internal.h"
#include "recordmgr/test_support.h"

namespace recordmgr::testing {
namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

TEST(DialogFileCheck, EveryLayoutOfTheFileIsToldApart) {
  TempDir dir;
  Engine engine;
  const std::string name = dir / "T";
  CreateTable(name, 32, 1, MakeKeyDefs({{8, false}}));
  ASSERT_TRUE(rmOk);
  // One key: slots of one byte, 101 of them after the gate and the marker.
  std::string area(3 + 101, '\0');
  area[1] = static_cast<char>(2000 & 0xFF);
  area[2] = static_cast<char>(2000 >> 8);
  // A journal: the before-image of the data header (type 1000, section 0,
  // 26 bytes of header, link -2).
  std::string journal(1, '\0');
  journal += std::string("\xE8\x03\x00\x00", 4) + std::string(26, '\0') + "\xFE\xFF\xFF\xFF";
  struct Case {
    const char* what;
    std::string bytes;
    std::string said;  // empty: clean
  } cases[] = {
      {"fresh", std::string(1, '\0'), ""},
      {"station area", area, ""},
      {"journal", journal, "holds the journal of a change that stopped (1 records)"},
      {"journal cut in its last record", journal.substr(0, 20),
       "holds the journal of a change that stopped"},
      {"garbage", std::string("\x01\x07\x00garbage of a failed disk", 27), "is damaged (27 bytes"},
      {"station area of another size", area + "x", "is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "T.DIA", std::ios::binary | std::ios::trunc) << c.bytes;
    std::vector<std::string> problems;
    const bool clean = CheckTable(name, problems);
    if (c.said.empty()) {
      EXPECT_TRUE(clean) << Joined(problems);
    } else {
      ASSERT_FALSE(clean);
      EXPECT_NE(Joined(problems).find(c.said), std::string::npos) << Joined(problems);
    }
  }
}

}  // namespace
}  // namespace recordmgr::testing
