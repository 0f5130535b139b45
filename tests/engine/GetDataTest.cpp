// GetData over entitlement lists and data files of the test PKI, signed at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalData.h"
#include "tests/engine/SignedPayloadTest.h"

namespace {

using namespace signedpayload;

const std::string kList(qv::kEntitlementListType);
// Data types under the maker's arc, so their signers name them as kinds.
const std::string kTypeA = "1.3.6.1.4.1.47213.3.1.2.4.1.101";
const std::string kTypeB = "1.3.6.1.4.1.47213.3.1.2.4.1.102";
constexpr const char* kOtherDigest = "0123456789ABCDEF0123456789ABCDEF01234567";

class DataFolder : public SignedFolder {
protected:
  void Entitle(const std::string& Name, const std::string& Host, const std::vector<std::string>& Types) {
    Sign(Name, kList, Seq({Host, Seq(Types)}), "--signed-type " + kList);
  }
  void Grant(const std::string& Name, const std::vector<std::string>& Types) {
    Entitle(Name, Octets(qv::HostDigest()), Types);
  }
  // A data file whose payload is a SEQUENCE holding one text.
  void Data(const std::string& Name, const std::string& Type, const std::string& Text, const std::string& Args = {}) {
    Sign(Name, Type, Seq({Utf8(Text)}), "--signed-type " + Type + " " + Args);
  }

  // (Name, OID, text) of each returned element, in order.
  std::vector<std::string> Returned() {
    qv::TXmlDoc request("GetData"), response("Response");
    EXPECT_TRUE(qv::GetDataCommand(request, response));
    std::vector<std::string> out;
    for (const qv::TXmlDoc* e : response.Nodes())
      out.push_back(e->PropValue("Name") + "|" + e->PropValue("OID") + "|" + e->PropValueAt("{0}", "Value"));
    return out;
  }
};

TEST_F(DataFolder, NothingEntitledGivesAnEmptyResponse) {
  Data("a.dat", kTypeA, "a");
  qv::TXmlDoc request("GetData"), response("Response");
  EXPECT_TRUE(qv::GetDataCommand(request, response));
  EXPECT_EQ(response.XML(), "<Response/>\r\n");
}

TEST_F(DataFolder, ResponseOrderIsTypeFirstGrantedThenListing) {
  Grant("ONE.TED", {Oid(kTypeB), Oid(kTypeA)});
  Data("a.dat", kTypeA, "first a");
  Data("b", kTypeB, "only b");  // no extension: "*.*" finds it
  Data("c.dat", kTypeA, "second a");
  const std::vector<std::string> expected = {"b|" + kTypeB + "|only b", "a.dat|" + kTypeA + "|first a",
                                             "c.dat|" + kTypeA + "|second a"};
  EXPECT_EQ(Returned(), expected);
}

TEST_F(DataFolder, ElementIsACopyOfThePayloadWithNameAndOid) {
  Grant("ONE.TED", {Oid(kTypeA)});
  Data("a.dat", kTypeA, "x");
  qv::TXmlDoc request("GetData"), response("Response");
  EXPECT_TRUE(qv::GetDataCommand(request, response));
  ASSERT_EQ(response.NodeCount(), 1);
  const qv::TXmlDoc& e = *response.Nodes()[0];
  EXPECT_EQ(e.Name(), "SEQUENCE");
  EXPECT_EQ(e.PropValue("Name"), "a.dat");
  EXPECT_EQ(e.PropValue("OID"), kTypeA);
  ASSERT_EQ(e.NodeCount(), 1);
  EXPECT_EQ(e.Nodes()[0]->Name(), "UTF8STRING");
  EXPECT_EQ(e.Nodes()[0]->PropValue("Value"), "x");
}

TEST_F(DataFolder, TypeGrantedTwiceIsSearchedOnce) {
  Grant("ONE.TED", {Oid(kTypeA)});
  Grant("TWO.TED", {Oid(kTypeA), Oid(kTypeA)});
  Data("a.dat", kTypeA, "a");
  EXPECT_EQ(qv::GrantedDataTypes(), std::vector<std::string>{kTypeA});
  EXPECT_EQ(Returned(), std::vector<std::string>{"a.dat|" + kTypeA + "|a"});
}

struct TListRow {
  const char* name;
  std::string Host;  // the list's host element; "" this program's digest as octets
};

class ForeignList : public DataFolder, public testing::WithParamInterface<TListRow> {};

TEST_P(ForeignList, GrantsNothing) {
  Entitle("ONE.TED", GetParam().Host, {Oid(kTypeA)});
  Data("a.dat", kTypeA, "a");
  EXPECT_TRUE(qv::GrantedDataTypes().empty());
  EXPECT_TRUE(Returned().empty());
}

std::string LowerHostText() {
  std::string d = qv::HostDigest();
  for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Utf8(d);
}

const TListRow kForeign[] = {
    {"OtherHost", Octets(kOtherDigest)},
    {"LowerCaseText", LowerHostText()},
};
INSTANTIATE_TEST_SUITE_P(Rows, ForeignList, testing::ValuesIn(kForeign), qvtest::RowName{});

TEST_F(DataFolder, UnsignedListGrantsNothing) {
  Sign("ONE.TED", kList, Seq({Octets(qv::HostDigest()), Seq({Oid(kTypeA)})}), "--signature 3000");
  Data("a.dat", kTypeA, "a");
  EXPECT_TRUE(Returned().empty());
}

// Only object identifiers are types: a list that holds anything else among them is no entitlement
// list and grants nothing, not even its identifiers.
TEST_F(DataFolder, ListOfTypesThatAreNotAllObjectIdentifiersGrantsNothing) {
  Grant("ONE.TED", {Utf8(kTypeB), Oid(kTypeA), Utf8("")});
  Data("a.dat", kTypeA, "a");
  Data("b.dat", kTypeB, "b");
  EXPECT_TRUE(qv::GrantedDataTypes().empty());
  EXPECT_TRUE(Returned().empty());
  Grant("TWO.TED", {Oid(kTypeA)});
  EXPECT_EQ(Returned(), std::vector<std::string>{"a.dat|" + kTypeA + "|a"});
}

TEST_F(DataFolder, FileThatFailsToVerifyIsLeftOut) {
  Grant("ONE.TED", {Oid(kTypeA)});
  Data("a.dat", kTypeA, "a");
  Data("b.dat", kTypeA, "b", "--signature 3000");
  Data("c.dat", kTypeA, "c");
  const std::vector<std::string> expected = {"a.dat|" + kTypeA + "|a", "c.dat|" + kTypeA + "|c"};
  EXPECT_EQ(Returned(), expected);
}

// A file signed as one type and relabelled as another, granted, type is not handed out as that type.
TEST_F(DataFolder, RelabelledFileGivesNothing) {
  Grant("ONE.TED", {Oid(kTypeB)});
  Data("a.dat", kTypeA, "meant for A", "--file-kind " + kTypeB);
  // An entitlement list relabelled as a data file is no data either.
  Sign("list.dat", kList, Seq({Octets(kOtherDigest), Seq({Oid(kTypeA)})}),
       "--signed-type " + kList + " --file-kind " + kTypeB);
  Data("b.dat", kTypeB, "b");
  EXPECT_EQ(Returned(), std::vector<std::string>{"b.dat|" + kTypeB + "|b"});
}

// Types outside the maker's arc: a signer that names one names the kind all the same; one that
// signs plain data names none, so its file serves the type it is labelled with.
TEST_F(DataFolder, RelabelledFileOfAnyTypeGivesNothing) {
  const std::string typeC = "2.16.76.1.99.1", typeD = "2.16.76.1.99.2";
  Grant("ONE.TED", {Oid(typeD)});
  Data("c.dat", typeC, "meant for C", "--file-kind " + typeD);
  Sign("plain.dat", typeD, Seq({Utf8("plain data")}), "");
  Data("d.dat", typeD, "d");
  const std::vector<std::string> expected = {"d.dat|" + typeD + "|d", "plain.dat|" + typeD + "|plain data"};
  std::vector<std::string> returned = Returned();
  std::sort(returned.begin(), returned.end());
  EXPECT_EQ(returned, expected);
}

TEST_F(DataFolder, EnvelopeForThisTerminalIsReturnedDeciphered) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "python3 with IDEA in its cryptography package is needed";
  Enrol();
  Grant("ONE.TED", {Oid(kTypeA)});
  Data("sealed.dat", kTypeA, "sealed", "--envelope-for " + Pki("terminal.cer"));
  EXPECT_EQ(Returned(), std::vector<std::string>{"sealed.dat|" + kTypeA + "|sealed"});
}

}  // namespace
