#include "crypto/UnitRepository.h"

#include <exception>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Templates.h"
#include "crypto/UnitAsn1Text.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509.h"
#include "crypto/UnitX509Read.h"
#include "platform/PlatformFiles.h"

namespace qv {

using namespace x509read;

const std::string_view kRepositoryFolder = "($CommomProgramData)\\Quorvane\\Repository\\";

namespace {

std::string FilePath(std::string_view FileName) {
  std::string path(kRepositoryFolder);
  path += FileName;
  return path;
}

// Reads a record file into Target; false when it is missing or holds no element. The bytes are read
// as they are, not turned into hex and back.
bool LoadRecord(std::string_view FileName, TXmlDoc& Target) {
  std::string bytes;
  try {
    // A record that another account could have put there or taken away is not the repository's.
    const std::string path = ExpandPathMacros(FilePath(FileName));
    if (!platform::FileExists(path) || !platform::TrustFolder(ExpandPathMacros(kRepositoryFolder)) ||
        !platform::ReadWholeFile(path, bytes))
      return false;
  } catch (const std::exception&) {
    return false;
  }
  Target.Clear();
  return Asn1DerBytesToTree(Target, bytes) > 0;
}

bool IsVersion0(const TXmlDoc& Record) {
  const TXmlDoc& version = Member(Record, 0);
  return version.Name() == "INTEGER" && Attr(version, "Value") == "0";
}

// The object name of NameOrLink: what its link file names, else the text itself when it is a
// SHA-1 in hex. Anything else names nothing, so no outside text reaches a file name.
bool ObjectNameOf(std::string_view NameOrLink, std::string& Name) {
  if (RepositoryResolveLink(NameOrLink, Name)) return true;
  if (!IsSha1Hex(NameOrLink)) return false;
  Name = UpperCaseText(NameOrLink);
  return true;
}

// The link texts of a record's [1][2], in order.
std::vector<std::string> LinksOf(const TXmlDoc& Record) {
  const std::unique_ptr<TXmlDoc> links = Member(Member(Record, 1), 2).Duplicate();
  Asn1TextifyStrings(*links);
  std::vector<std::string> texts;
  for (const TXmlDoc* link : links->Nodes()) texts.emplace_back(Attr(*link, "Value"));
  return texts;
}

// The files that belong to a record: its object file and its link files.
void AddFilesOf(const TXmlDoc& Record, std::vector<std::string>& Files) {
  const std::string_view name = Attr(Member(Member(Record, 1), 0), "Value");
  if (IsSha1Hex(name)) Files.push_back(UpperCaseText(name) + ".o");
  for (const std::string& link : LinksOf(Record)) Files.push_back(RepositoryKeyName(link) + ".l");
}

void FilesOfObject(std::string_view NameOrLink, std::vector<std::string>& Files) {
  TXmlDoc record;
  if (RepositoryLoadObject(NameOrLink, record)) AddFilesOf(record, Files);
}

// Deletes the files not named in KeepList. Only digest names ever come here (see AddFilesOf).
void DeleteFiles(const std::vector<std::string>& Files, std::string_view KeepList) {
  for (const std::string& file : Files) {
    if (InList(KeepList, file, ",")) continue;
    platform::DeleteFile(ExpandPathMacros(FilePath(file)));
  }
}

bool SaveRecord(std::string_view FileName, const TXmlDoc& Record) {
  std::string der;
  // Every account's verifications read the records; only ours write them.
  return Asn1TreeToDer(Record, der) && SaveFileDecoded(FilePath(FileName), der, etHex, platform::FileAccess::Public);
}

TXmlDoc& AddOctets(TXmlDoc& Parent, std::string_view Value, bool Binary) {
  TXmlDoc& octets = *Parent.New("OCTETSTRING");
  if (Binary) octets.SetPropValue("Binary", "1");
  octets.SetPropValue("Value", Value);
  return octets;
}

// SEQUENCE { INTEGER 0, [0] { ... } }, the [0] returned.
TXmlDoc& StartRecord(TXmlDoc& Record) {
  Record.SetName("SEQUENCE");
  Record.New("INTEGER");
  return *Record.New("CONTEXT");
}

}  // namespace

std::string RepositoryKeyName(std::string_view Link) {
  std::string key;
  DigestText(LowerCaseText(Link), kSha1, key);
  return key;
}

bool RepositoryResolveLink(std::string_view Link, std::string& Name) {
  TXmlDoc record;
  if (!LoadRecord(RepositoryKeyName(Link) + ".l", record) || !IsVersion0(record)) return false;
  const std::string_view target = Attr(Member(Member(record, 1), 1), "Value");
  if (!IsSha1Hex(target)) return false;
  Name = UpperCaseText(target);
  return true;
}

bool RepositoryLoadObject(std::string_view NameOrLink, TXmlDoc& Target) {
  std::string name;
  return ObjectNameOf(NameOrLink, name) && LoadRecord(name + ".o", Target);
}

std::unique_ptr<TXmlDoc> RepositoryLoadObject(std::string_view NameOrLink) {
  auto target = std::make_unique<TXmlDoc>();
  if (!RepositoryLoadObject(NameOrLink, *target)) return nullptr;
  return target;
}

bool RepositoryFindObject(std::string_view NameOrLink, bool SkipExpiry, std::string& Der) {
  TXmlDoc record;
  if (!RepositoryLoadObject(NameOrLink, record) || !IsVersion0(record)) return false;
  const TXmlDoc& body = Member(record, 1);
  if (!SkipExpiry) {
    const TXmlDoc& expiry = Member(Member(body, 3), 0);
    if (expiry.Name() != "UTCTIME") return false;
    const double until = ParseStamp(Attr(expiry, "Value"));
    if (until == 0 || !(Now() < until)) return false;
  }
  const std::string_view der = Attr(Member(body, 1), "Value");
  if (der.empty()) return false;
  Der = der;
  return true;
}

void RepositoryPurgeObject(std::string_view NameOrLink, std::string_view KeepList) {
  std::vector<std::string> files;
  FilesOfObject(NameOrLink, files);
  DeleteFiles(files, KeepList);
}

bool RepositoryStoreObject(const TXmlDoc& Record) {
  const std::string_view recordName = Attr(Member(Member(Record, 1), 0), "Value");
  if (!IsSha1Hex(recordName)) return false;
  const std::string name = UpperCaseText(recordName);
  const std::vector<std::string> links = LinksOf(Record);

  std::string keep = name + ".o";
  for (const std::string& link : links) AppendItem(keep, RepositoryKeyName(link) + ".l", ",");

  // What this store replaces is read before anything is written: the earlier version of the object
  // and the objects its links name now.
  std::vector<std::string> replaced;
  FilesOfObject(name, replaced);
  std::vector<std::vector<std::string>> linked(links.size());
  for (size_t i = 0; i < links.size(); ++i) FilesOfObject(links[i], linked[i]);

  // The object first, so no link ever names a missing object; the replaced files go last. A link
  // whose write failed still names its old object, which therefore stays whole.
  if (!SaveRecord(name + ".o", Record)) return false;
  bool written = true;
  std::string kept = keep;
  for (size_t i = 0; i < links.size(); ++i) {
    TXmlDoc linkRecord;
    TXmlDoc& content = StartRecord(linkRecord);
    AddOctets(content, links[i], false);
    AddOctets(content, name, true);
    if (SaveRecord(RepositoryKeyName(links[i]) + ".l", linkRecord)) {
      replaced.insert(replaced.end(), linked[i].begin(), linked[i].end());
    } else {
      written = false;
      for (const std::string& file : linked[i]) AppendItem(kept, file, ",");
    }
  }
  DeleteFiles(replaced, kept);
  return written;
}

std::string RepositoryKeyLink(const TXmlDoc& Tree, bool* Crl) {
  if (Crl) *Crl = false;
  const bool crl = CrlMatchesShape(Tree);
  if (!crl && !Asn1MatchesAny(Tree, {kX509CertificateKind})) return {};
  if (Crl) *Crl = crl;
  const TXmlDoc* extensions = Member(Tree, 0).FindNode(crl ? "CONTEXT" : "163");
  if (!extensions) return {};
  TXmlDoc report;
  if (crl)
    CrlExtensionToReport(*extensions, "AuthorityKeyIdentifierV2", report);
  else
    X509ExtensionToReport(*extensions, "SubjectKeyIdentifier", report);
  // An empty key identifier (a malformed extension) would make one link shared by all of them.
  const std::string keyId = report.ValueAt(crl ? "AuthorityKeyIdentifierV2\\Content\\KeyIdentifier"
                                               : "SubjectKeyIdentifier\\Content\\KeyIdentifier");
  return keyId.empty() ? std::string() : keyId + (crl ? ".crl" : ".cer");
}

bool RepositoryAddCertOrCrl(std::string_view Links, std::string_view Expiry, std::string_view Der, bool Analyze,
                            const TXmlDoc* Tree) {
  std::string links(Links), expiry(Expiry), der(Der);
  if (Analyze) {
    TXmlDoc parsed;
    const TXmlDoc* tree = Tree;
    if (!tree) {
      Asn1DerToTree(parsed, der);
      tree = &parsed;
    }
    const bool crl = CrlMatchesShape(*tree);
    if (crl || Asn1MatchesAny(*tree, {kX509CertificateKind})) {
      const TXmlDoc& body = Member(*tree, 0);
      const std::string link = RepositoryKeyLink(*tree);
      if (!link.empty()) AppendItem(links, link, ",");
      if (expiry.empty()) expiry = Attr(crl ? CrlNextUpdate(body) : Member(Member(body, 4), 1), "Value");
    }
  }
  if (der.empty() && Tree && !Asn1TreeToDer(*Tree, der)) return false;

  std::string name;
  DigestEncoded(der, kSha1, etHex, name);
  if (name.empty()) return false;

  TXmlDoc record;
  TXmlDoc& content = StartRecord(record);
  AddOctets(content, name, true);
  AddOctets(content, der, true);
  TXmlDoc& linkList = *content.New("SEQUENCE");
  while (!links.empty()) {
    const std::string link = CutToken(links, ",");
    if (!link.empty()) AddOctets(linkList, link, false);
  }
  TXmlDoc& expiries = *content.New("SEQUENCE");
  // A time that is no stamp, or one a two-digit year cannot hold, cannot be written; the object is then
  // kept without an expiry.
  TXmlDoc time("UTCTIME");
  time.SetPropValue("Value", expiry);
  std::string timeDer;
  if (!expiry.empty() && ParseStamp(expiry) != 0 && Asn1TreeToDer(time, timeDer))
    expiries.New("UTCTIME")->SetPropValue("Value", expiry);
  return RepositoryStoreObject(record);
}

}  // namespace qv
