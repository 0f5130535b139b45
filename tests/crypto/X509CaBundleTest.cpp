// The report readers on real certificates of the CA bundle, beside `openssl x509`'s reading of the
// same files: names, key identifiers, key usages, policies and validity. Prints one table row per
// certificate.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitX509.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/X509TestSupport.h"

using namespace qv;

namespace {

// Each file here is read by both openssl and our reader, under cabundle/ in the PKI test files.
const char* const kBundle[] = {
    "ACCVRAIZ1.pem",        "Atos_TrustedRoot_2011.pem",      "Certigna_Root_CA.pem",
    "ISRG_Root_X1.pem",     "ISRG_Root_X2.pem",               "Microsec_e-Szigno_Root_CA_2009.pem",
    "QuoVadis_Root_CA_3.pem", "SwissSign_Gold_CA_-_G2.pem",   "NetLock_Arany_Class_Gold.pem",
};

// What openssl reads, in the form compared below.
struct TReading {
  std::string Subject, Issuer;  // "oid=text" lines joined with "|"
  // Hex digits with the colons removed, as HexOfColons gives them.
  std::string SubjectKeyId, AuthorityKeyId;
  std::string KeyUsage;  // our bit names joined with ","
  std::string Policies;  // policy OIDs joined with ","
  std::string NotBefore, NotAfter;  // "YYYY-MM-DD hh:mm:ss"
};

// Empty text gives no lines, and a final newline adds no empty line.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Only spaces are trimmed; a string of spaces gives "".
std::string Trim(const std::string& S) {
  const size_t a = S.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return S.substr(a, S.find_last_not_of(' ') - a + 1);
}

// "keyid:AB:CD" → "ABCD"; the prefix is removed only at the start.
std::string HexOfColons(std::string S) {
  if (S.starts_with("keyid:")) S = S.substr(6);
  std::string out;
  for (char c : S)
    if (c != ':') out += c;
  return out;
}

// The separator goes only between items, so the first item is written bare.
void Join(std::string& List, const std::string& Item, const char* Sep) {
  if (!List.empty()) List += Sep;
  List += Item;
}

// One openssl run reads dates and names, then one run per extension.
TReading OpensslReading(const std::string& File) {
  const std::string path = qvtest::ShellQuote(x509test::PkiFile("cabundle/" + File).string());
  TReading r;
  // oid and sep_multiline print each name attribute on its own line, indented four spaces, under a
  // "subject=" or "issuer=" heading. With iso_8601, the first 19 characters after "notBefore=" (10
  // chars) or "notAfter=" (9) are "YYYY-MM-DD hh:mm:ss".
  const auto names = qvtest::RunShell("openssl x509 -in " + path +
                                      " -noout -dateopt iso_8601 -startdate -enddate -subject -issuer"
                                      " -nameopt oid,sep_multiline,utf8,-esc_msb");
  // Indented lines before either heading are ignored.
  std::string* target = nullptr;
  for (const std::string& line : Lines(names.output)) {
    if (line.starts_with("notBefore=")) r.NotBefore = line.substr(10, 19);
    if (line.starts_with("notAfter=")) r.NotAfter = line.substr(9, 19);
    if (line == "subject=") target = &r.Subject;
    if (line == "issuer=") target = &r.Issuer;
    if (line.starts_with("    ") && target) Join(*target, Trim(line), "|");
  }
  // The values are our KeyUsage element names. at() throws std::out_of_range for wording not
  // listed, which fails the test.
  static const std::map<std::string, std::string> usages = {
      {"Digital Signature", "DigitalSignature"}, {"Non Repudiation", "NonRepudiation"},
      {"Key Encipherment", "KeyEncipherment"},   {"Data Encipherment", "DataEncipherment"},
      {"Key Agreement", "KeyAgreement"},         {"Certificate Sign", "KeyCertSign"},
      {"CRL Sign", "CRLSign"},                   {"Encipher Only", "EncipherOnly"},
      {"Decipher Only", "DecipherOnly"},
  };
  // The lines of one extension as openssl prints it, its heading left out.
  auto extension = [&](const std::string& Name) {
    // stderr is discarded, and the heading line openssl prints first is removed below.
    std::vector<std::string> lines = Lines(qvtest::RunShell("openssl x509 -in " + path + " -noout -ext " + Name +
                                                            " 2>/dev/null").output);
    if (!lines.empty()) lines.erase(lines.begin());
    for (std::string& line : lines) line = Trim(line);
    return lines;
  };
  // The identifier sits on one line; a later line would overwrite it.
  for (const std::string& line : extension("subjectKeyIdentifier")) r.SubjectKeyId = HexOfColons(line);
  // openssl may also print DirName and serial lines here. Only the first other line counts as the
  // key identifier.
  for (const std::string& line : extension("authorityKeyIdentifier"))
    if (!line.starts_with("DirName") && !line.starts_with("serial") && r.AuthorityKeyId.empty())
      r.AuthorityKeyId = HexOfColons(line);
  for (const std::string& line : extension("keyUsage")) {
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, ',')) Join(r.KeyUsage, usages.at(Trim(part)), ",");
  }
  // Only "Policy: " lines carry an OID; qualifier lines are skipped. The any-policy text is turned
  // into its OID, as our reader reports it.
  for (const std::string& line : extension("certificatePolicies")) {
    if (!line.starts_with("Policy: ")) continue;
    std::string oid = line.substr(8);
    if (oid == "X509v3 Any Policy") oid = "2.5.29.32.0";
    Join(r.Policies, oid, ",");
  }
  return r;
}

// Maps our report's element names to OIDs. at() throws for a name not listed; "Info" elements
// carry their own ID instead.
const std::map<std::string, std::string> kNameOids = {
    {"CN", "2.5.4.3"},  {"C", "2.5.4.6"},           {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},  {"O", "2.5.4.10"},          {"OU", "2.5.4.11"},
    {"Description", "2.5.4.13"}, {"E", "1.2.840.113549.1.9.1"}, {"SerialNumber", "2.5.4.5"},
};

// Builds the same "oid=text|…" form as OpensslReading, from X509NameToReport's elements in order.
std::string NameLines(const TXmlDoc& Name) {
  TXmlDoc report;
  X509NameToReport(Name, report);
  std::string out;
  for (const TXmlDoc* e : report.Nodes()) {
    if (e->Name() == "Info")
      Join(out, e->FindNode("ID")->Value() + "=" + e->FindNode("Content")->Value(), "|");
    else
      Join(out, kNameOids.at(e->Name()) + "=" + e->Value(), "|");
  }
  return out;
}

// Gives "" for a null node, so an absent KeyUsage matches openssl's empty reading.
std::string ChildNames(const TXmlDoc* Node) {
  std::string out;
  if (Node)
    for (const TXmlDoc* c : Node->Nodes()) Join(out, c->Name(), ",");
  return out;
}

// A missing step yields null, and later parts are skipped; an empty Path returns Root itself.
const TXmlDoc* Find(const TXmlDoc& Root, std::initializer_list<const char*> Path) {
  const TXmlDoc* node = &Root;
  for (const char* part : Path) {
    if (!node) return nullptr;
    node = node->FindNode(part);
  }
  return node;
}

// Gives "" when any step is missing, so an absent extension compares equal to openssl's empty
// field.
std::string TextAt(const TXmlDoc& Root, std::initializer_list<const char*> Path) {
  const TXmlDoc* node = Find(Root, Path);
  return node ? node->Value() : "";
}

// Counting from the serial at position at, the issuer is at+2, the validity at+3 and the subject
// at+4.
TReading OurReading(const std::string& File) {
  const auto certificate = x509test::Tree("cabundle/" + File);
  const TXmlDoc& body = *certificate->Nodes().at(0);
  // The version member is optional; the positions below count from the serial.
  const size_t at = body.Nodes().at(0)->Name() == "CONTEXT" ? 1 : 0;
  TReading r;
  r.Issuer = NameLines(*body.Nodes().at(at + 2));
  r.Subject = NameLines(*body.Nodes().at(at + 4));
  const TXmlDoc& validity = *body.Nodes().at(at + 3);
  // Both dates are cut to 19 characters to match openssl's form. The conversion depends on the
  // zone bias the test sets first.
  r.NotBefore = StampToUTCStamp(validity.Nodes().at(0)->GetPropValue("Value")).substr(0, 19);
  r.NotAfter = StampToUTCStamp(validity.Nodes().at(1)->GetPropValue("Value")).substr(0, 19);

  TXmlDoc extended("Extended");
  // Without a "163" node, extended stays empty and all extension fields read "".
  if (const TXmlDoc* wrapper = body.FindNode("163")) X509ExtensionsToReport(*wrapper, extended);
  r.SubjectKeyId = TextAt(extended, {"SubjectKeyIdentifier", "Content", "KeyIdentifier"});
  r.AuthorityKeyId = TextAt(extended, {"AuthorityKeyIdentifierV2", "Content", "KeyIdentifier"});
  r.KeyUsage = ChildNames(Find(extended, {"KeyUsage", "Content"}));
  // A policy has either an ID child or DER in Content. In the latter case, the first parsed node's
  // Value property is the OID.
  if (const TXmlDoc* policies = Find(extended, {"CertificatePoliciesV2", "Content"})) {
    for (const TXmlDoc* policy : policies->Nodes()) {
      if (const TXmlDoc* id = policy->FindNode("ID")) {
        Join(r.Policies, id->Value(), ",");
      } else {
        TXmlDoc info;
        Asn1DerToTree(info, policy->FindNode("Content")->Value());
        Join(r.Policies, info.Nodes().at(0)->GetPropValue("Value"), ",");
      }
    }
  }
  return r;
}

// Used only for the printed table; the EXPECT_EQ lines do the checking.
const char* Mark(const std::string& Ours, const std::string& Theirs) { return Ours == Theirs ? "same" : "DIFFERS"; }

}  // namespace

TEST(X509CaBundle, ReadersAgreeWithOpenssl) {
  // The bias is fixed before ReloadTzBias so StampToUTCStamp gives the same UTC text on any host.
  platform::FixTimeZoneBias(-60);
  ReloadTzBias();
  std::printf("%-36s %-6s %-6s %-6s %-6s %-6s %-6s %-9s %s\n", "certificate", "subj", "issuer", "SKI", "AKI", "KU",
              "policy", "validity", "(key usage; policies)");
  for (const char* file : kBundle) {
    SCOPED_TRACE(file);
    const TReading ours = OurReading(file);
    const TReading theirs = OpensslReading(file);
    EXPECT_EQ(ours.Subject, theirs.Subject);
    EXPECT_EQ(ours.Issuer, theirs.Issuer);
    EXPECT_EQ(ours.SubjectKeyId, theirs.SubjectKeyId);
    EXPECT_EQ(ours.AuthorityKeyId, theirs.AuthorityKeyId);
    EXPECT_EQ(ours.KeyUsage, theirs.KeyUsage);
    EXPECT_EQ(ours.Policies, theirs.Policies);
    EXPECT_EQ(ours.NotBefore, theirs.NotBefore);
    EXPECT_EQ(ours.NotAfter, theirs.NotAfter);
    // Guards against openssl printing nothing: both readings could then be empty and compare
    // equal.
    EXPECT_FALSE(theirs.Subject.empty());
    // The validity column joins both dates, so it shows DIFFERS if either one differs.
    std::printf("%-36s %-6s %-6s %-6s %-6s %-6s %-6s %-9s (%s; %s)\n", file, Mark(ours.Subject, theirs.Subject),
                Mark(ours.Issuer, theirs.Issuer), Mark(ours.SubjectKeyId, theirs.SubjectKeyId),
                Mark(ours.AuthorityKeyId, theirs.AuthorityKeyId), Mark(ours.KeyUsage, theirs.KeyUsage),
                Mark(ours.Policies, theirs.Policies),
                Mark(ours.NotBefore + ours.NotAfter, theirs.NotBefore + theirs.NotAfter), ours.KeyUsage.c_str(),
                ours.Policies.empty() ? "-" : ours.Policies.c_str());
  }
}
