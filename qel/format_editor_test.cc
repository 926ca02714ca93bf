#include "qel/format_editor.h"

#include <optional>

#include <gtest/gtest.h>

#include "qel/commands.h"

namespace qel {
namespace {

struct Editing {
  FormatFieldList fields;
  int focused = 0;
  bool changed = false;
  FormatListEditor editor{fields, focused, changed};

  bool Run(uint16_t command, std::optional<uint16_t> chosen = std::nullopt) {
    return editor.HandleCommand(command, [&] { return chosen; });
  }
};

TEST(FormatListEditorTest, AppendAndInsertFocus) {
  Editing e;
  EXPECT_TRUE(e.Run(kCmInsert, 5));  // insert on an empty list: the only entry
  EXPECT_EQ(e.fields, (FormatFieldList{5}));
  EXPECT_EQ(e.focused, 0);
  EXPECT_TRUE(e.Run(kCmAppend, 7));
  EXPECT_TRUE(e.Run(kCmAppend, 0));  // the blank field is an entry like any other
  EXPECT_EQ(e.fields, (FormatFieldList{5, 7, 0}));
  EXPECT_EQ(e.focused, 2);  // the new last entry
  e.focused = 1;
  EXPECT_TRUE(e.Run(kCmInsert, 9));  // before the focused entry, which keeps the focus
  EXPECT_EQ(e.fields, (FormatFieldList{5, 9, 7, 0}));
  EXPECT_EQ(e.focused, 2);
  EXPECT_TRUE(e.changed);
}

TEST(FormatListEditorTest, CancelledSelectStillCountsAsAChange) {
  for (uint16_t command : {kCmAppend, kCmInsert}) {
    Editing e;
    EXPECT_TRUE(e.Run(command));
    EXPECT_TRUE(e.fields.empty());
    EXPECT_TRUE(e.changed);
  }
}

TEST(FormatListEditorTest, RemoveUpAndDown) {
  Editing e;
  e.fields = {1, 2, 3};
  e.focused = 2;
  EXPECT_TRUE(e.Run(kCmUp));
  EXPECT_EQ(e.fields, (FormatFieldList{1, 3, 2}));
  EXPECT_EQ(e.focused, 1);
  EXPECT_TRUE(e.Run(kCmDown));
  EXPECT_EQ(e.fields, (FormatFieldList{1, 2, 3}));
  EXPECT_EQ(e.focused, 2);
  EXPECT_TRUE(e.Run(kCmRemove));  // the focus moves back onto the last entry
  EXPECT_EQ(e.fields, (FormatFieldList{1, 2}));
  EXPECT_EQ(e.focused, 1);
  e.focused = 0;
  EXPECT_TRUE(e.Run(kCmRemove));
  EXPECT_EQ(e.fields, (FormatFieldList{2}));
  EXPECT_EQ(e.focused, 0);
}

TEST(FormatListEditorTest, ImpossibleMovesChangeNothing) {
  struct Case {
    FormatFieldList fields;
    int focused;
    uint16_t command;
  } cases[] = {
      {{1, 2}, 0, kCmUp},    // first entry
      {{1, 2}, 1, kCmDown},  // last entry
      {{}, 0, kCmRemove},    // empty list
      {{}, 0, kCmUp},       {{}, 0, kCmDown}, {{1}, 0, kCmDown},
  };
  for (const Case& c : cases) {
    Editing e;
    e.fields = c.fields;
    e.focused = c.focused;
    EXPECT_FALSE(e.Run(c.command)) << c.command;
    EXPECT_EQ(e.fields, c.fields);
    EXPECT_EQ(e.focused, c.focused);
    EXPECT_FALSE(e.changed) << c.command;
  }
  Editing e;
  EXPECT_FALSE(e.Run(kCmOk));
}

}  // namespace
}  // namespace qel
