#include <gtest/gtest.h>

#include "common/UnitXmlDoc.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// The clock reads its files through the same stream cursor, with its own index rule.
TEST(ClockLoadFromFile, FirstParsedChildOfANameStaysIndexed) {
  qvtest::TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  qvtest::WriteFileBytes(root.path() / "a.xml", std::string("<a><b>1</b><b>2</b><c>x\0y</c></a>", 33));
  TXmlDoc doc;
  ASSERT_TRUE(doc.LoadFromFile("C:\\a.xml"));
  EXPECT_EQ(doc.FindNode("b")->Value(), "1");
  EXPECT_EQ(doc.FindNode("c")->Value(), std::string("x\0y", 3));
  EXPECT_FALSE(doc.LoadFromFile("C:\\missing.xml"));
  EXPECT_EQ(doc.NodeCount(), 3);
}

}  // namespace
}  // namespace qv
