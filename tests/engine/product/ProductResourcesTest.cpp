// The resource table that the engine library is built with: it carries no document unless the build
// names one, and then exactly that one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/UnitTree.h"
#include "engine/UnitResourceCenter.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// This is empty when the build names no document; otherwise it is a path that ReadFileBytes can
// open to get the expected bytes.
constexpr std::string_view kNamedDocument = QV_PRODUCT_RESOURCE_DOCUMENT;

// This views the resource's bytes as text without copying, so they can be compared with the file's
// contents as a string.
std::string_view AsText(std::span<const uint8_t> Bytes) {
  return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
}

TEST(ProductResources, TableHoldsOnlyWhatTheBuildNames) {
  if (kNamedDocument.empty()) {
    EXPECT_TRUE(ModuleResources().empty());
    EXPECT_EQ(FindModuleResource("RES", "BAG"), nullptr);
    return;
  }
  // With a named document the table holds exactly one entry, reachable as RES/BAG, whose bytes
  // match the file byte for byte.
  ASSERT_EQ(ModuleResources().size(), 1u);
  const TModuleResource* bag = FindModuleResource("RES", "BAG");
  ASSERT_NE(bag, nullptr);
  EXPECT_EQ(AsText(bag->Bytes), qvtest::ReadFileBytes(std::string(kNamedDocument)));
}

TEST(ProductResources, CenterStartsWithAnEmptyDocumentWhenNoneIsCarried) {
  if (!kNamedDocument.empty()) GTEST_SKIP() << "this build carries " << kNamedDocument;
  // The count is taken before InitializeUnitResourceCenter and checked again after
  // FinalizeUnitResourceCenter, so the pair must leave no live object behind.
  const int32_t live = LiveObjects();
  InitializeUnitResourceCenter();
  ASSERT_NE(ResourceCenter, nullptr);
  // With no document carried, the center's Doc has no name, nodes, properties or value.
  const TXmlDoc& doc = ResourceCenter->Doc;
  EXPECT_TRUE(doc.Name().empty());
  EXPECT_EQ(doc.NodeCount(), 0);
  EXPECT_EQ(doc.PropertyCount(), 0);
  EXPECT_TRUE(doc.Value().empty());
  FinalizeUnitResourceCenter();
  EXPECT_EQ(LiveObjects(), live);
}

}  // namespace
}  // namespace qv
