// The menu table and its copy in the user's guide: a menu item or key that
// one of them lacks is a key the user is told of wrongly.
#include "qel/menu_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/textui/events.h"

namespace qel {
namespace {

std::string Plain(std::string_view marked) {
  std::string plain;
  for (char c : marked)
    if (c != '~') plain += c;
  return plain;
}

TEST(MenuTableTest, TheGuideListsEveryItemAndKeyOfTheTable) {
  std::ifstream guide("docs/qel.md");
  ASSERT_TRUE(guide) << "run from the project root";
  std::vector<std::string> documented;
  bool inTable = false;
  for (std::string line; std::getline(guide, line);) {
    if (line.starts_with("<!-- menu-table"))
      inTable = true;
    else if (line.starts_with("<!-- end of menu-table"))
      inTable = false;
    else if (inTable && line.starts_with("| ") && !line.starts_with("| menu "))
      documented.push_back(line);
  }
  std::vector<std::string> expected;
  std::set<platform::textui::KeyCode> keys;
  for (const MenuEntry& entry : kMenuTable) {
    if (entry.item.empty()) continue;
    expected.push_back("| " + Plain(entry.menu) + " | " + Plain(entry.item) + " | " +
                       std::string(entry.shortcut) + " |");
    // Every key is one the kit knows, and no two items share one.
    const platform::textui::KeyCode key = platform::textui::KeyByName(entry.shortcut);
    EXPECT_NE(key, 0) << entry.shortcut;
    EXPECT_TRUE(keys.insert(key).second) << entry.shortcut << " twice";
  }
  EXPECT_EQ(documented, expected);
}

}  // namespace
}  // namespace qel
