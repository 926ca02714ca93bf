#include "exchange/field_names.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scripted_endpoint.h"

namespace exchange {
namespace {

using testsupport::ScriptedEndpoint;

TEST(FieldNameListTest, StartsWithTheBlankFieldAndKeepsOrder) {
  FieldNameList list;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0), "* Blank Field *");
  EXPECT_EQ(list.Append("Chart Number"), 1);
  EXPECT_EQ(list.Append("Last Name"), 2);
  EXPECT_EQ(list.At(2), "Last Name");
  EXPECT_TRUE(list.Contains(2));
  EXPECT_FALSE(list.Contains(3));
  EXPECT_FALSE(list.Contains(-1));
  EXPECT_EQ(list.At(3), "");
  EXPECT_EQ(list.At(-1), "");
}

TEST(FieldNameListTest, CutsLongNamesTo255) {
  FieldNameList list;
  list.Append(std::string(300, 'x'));
  EXPECT_EQ(list.At(1).size(), 255u);
}

TEST(EndpointFailureTest, KeepsTheFirstFailureOfARun) {
  ScriptedEndpoint endpoint;
  EXPECT_FALSE(endpoint.Failed());
  endpoint.Fail("A.TXT", 0);  // no error is no failure
  EXPECT_FALSE(endpoint.Failed());
  endpoint.Fail("A.TXT", 29);
  endpoint.Fail("B.TXT", 5);
  EXPECT_TRUE(endpoint.Failed());
  EXPECT_EQ(endpoint.Failure().fileName, "A.TXT");
  EXPECT_EQ(endpoint.Failure().dosError, 29);
}

}  // namespace
}  // namespace exchange
