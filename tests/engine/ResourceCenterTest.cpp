// The resource center: the resource document read from bytes and from the module's table, and the
// cache that frees what it owns.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitTree.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitResourceCenter.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Reads a fixture file's bytes from the resources folder under QV_FIXTURES_DIR.
std::string Fixture(const std::string& Name) {
  return qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/resources/" + Name);
}

// A document with no name, value, nodes or properties: what the "cleared" outcome means.
bool IsEmpty(const TXmlDoc& Doc) {
  return Doc.Name().empty() && Doc.Value().empty() && Doc.NodeCount() == 0 && Doc.PropertyCount() == 0;
}

struct BytesRow {
  const char* name;
  std::string bytes;
  const char* outcome;  // "kept": the document before; "cleared"; "bag": the known document
};

// bag.xml encoded as etZBase64, the text placed before the end mark in the rows.
std::string Known() { return EncodeString(Fixture("bag.xml"), etZBase64); }

class LoadFromBytesTable : public testing::TestWithParam<BytesRow> {};

TEST_P(LoadFromBytesTable, Outcome) {
  const BytesRow& row = GetParam();
  TXmlDoc doc;
  // The document starts filled, so "kept" can be told apart from "cleared".
  doc.SetXML("<Old A=\"1\">x</Old>");
  LoadFromBytes(row.bytes, doc);
  const std::string outcome = row.outcome;
  if (outcome == "cleared") {
    EXPECT_TRUE(IsEmpty(doc)) << doc.XML();
  } else {
    EXPECT_EQ(doc.XML(), outcome == "kept" ? "<Old A=\"1\">x</Old>\r\n" : Fixture("bag.xml"));
  }
}

// The end mark is "\r\n.". Without it, or with only part of it, the document is kept. Anything
// after the first mark is ignored. Text before the mark that does not decode clears the document,
// even when a known document follows it.
const BytesRow kBytesRows[] = {
    {"Empty", "", "kept"},
    {"NoEndMark", Known(), "kept"},
    {"MarkCutShort", Known() + "\r\n", "kept"},
    {"DotWithoutLineBreak", Known() + ".", "kept"},
    {"KnownThenMarkThenJunk", Known() + "\r\n.\r\n<Junk/>\x01\xff", "bag"},
    {"KnownThenMarkAtTheEnd", Known() + "\r\n.", "bag"},
    {"OnlyTheFirstMarkCounts", Known() + "\r\n.\r\n.more", "bag"},
    {"GarbageBeforeTheMark", "this is no compressed text at all\r\n.", "cleared"},
    {"GarbageBeforeAKnownDocument", "QUJD" + Known() + "\r\n.", "cleared"},
    {"MarkAlone", "\r\n.", "cleared"},
    {"CommittedResource", Fixture("bag.txt"), "bag"},
};
INSTANTIATE_TEST_SUITE_P(Rows, LoadFromBytesTable, testing::ValuesIn(kBytesRows), qvtest::RowName{});

TEST(ResourceCenter, LoadsTheDocumentOfItsModule) {
  // Only the "res"/"bag" pair is found. A different name or a different type finds nothing.
  ASSERT_NE(FindModuleResource("res", "bag"), nullptr);
  EXPECT_EQ(FindModuleResource("RES", "OTHER"), nullptr);
  EXPECT_EQ(FindModuleResource("RCDATA", "BAG"), nullptr);
  const int32_t live = LiveObjects();
  // Initialization loads the module's document into Doc and makes no Cache node. Finalization sets
  // ResourceCenter to null and frees everything, as LiveObjects shows.
  InitializeUnitResourceCenter();
  ASSERT_NE(ResourceCenter, nullptr);
  EXPECT_EQ(ResourceCenter->Doc.XML(), Fixture("bag.xml"));
  EXPECT_FALSE(ResourceCenter->HasChild("Cache"));
  FinalizeUnitResourceCenter();
  EXPECT_EQ(ResourceCenter, nullptr);
  EXPECT_EQ(LiveObjects(), live);
}

// Counts the objects alive; one kind fails while it is destroyed.
int gAlive = 0;
class Owned : public TCachedObject {
public:
  explicit Owned(bool AFails) : fails_(AFails) { ++gAlive; }
  // noexcept(false) lets the destructor's exception reach the code that frees the cache. gAlive
  // drops before the throw, so a failing object still counts as freed.
  ~Owned() noexcept(false) override {
    --gAlive;
    if (fails_) throw std::runtime_error("cannot free");
  }

private:
  bool fails_;
};

void Keep(TResourceCenter& Center, TCachedObject* Object) {
  // Each object goes into a new unnamed child under Cache.
  Center.Child("Cache")->AddChild("")->SetAsObject(Object);
}

// The second object's destructor raises, yet ClearCache still frees all three and empties Cache.
TEST(ResourceCenter, ClearCacheFreesEveryObjectEvenWhenOneFails) {
  const int32_t live = LiveObjects();
  gAlive = 0;
  TTreeHolder<TResourceCenter> center(new TResourceCenter);
  Keep(*center, new Owned(false));
  Keep(*center, new Owned(true));
  Keep(*center, new Owned(false));
  ASSERT_EQ(gAlive, 3);
  center->ClearCache();
  EXPECT_EQ(gAlive, 0);
  EXPECT_EQ(center->Child("Cache")->Count(0), 0);

  // Freeing the center frees what its cache still holds.
  Keep(*center, new Owned(true));
  Keep(*center, new Owned(false));
  // Destroying the center frees the two objects still cached, the failing one included.
  center.reset();
  EXPECT_EQ(gAlive, 0);
  EXPECT_EQ(LiveObjects(), live);
}

}  // namespace
}  // namespace qv
