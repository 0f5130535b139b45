#include "engine/UnitLocalTrust.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalRules.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformProgramFile.h"

namespace qv {
namespace {

// Digest (or kind and digest) -> the time limit it holds, '' for none. Process globals without a
// lock: callers keep to one exchange at a time.
using TDigestLimits = std::unordered_map<std::string, std::string>;

// What is kept of a trust list of the signed folder, under the identity of the content it was read
// from: once that content is met a second time, the keys of the digests it could name
// (NameableDigestKeys), or that it could name any (an envelope). A list that may name the digest
// asked about is always read and judged afresh; what is kept only lets a list that cannot name it
// go unread while its file stays the same.
struct TKeptList {
  platform::FileIdentity Identity;
  bool Indexed = false;  // Keys and AnyDigest worked out
  bool AnyDigest = false;
  std::vector<uint64_t> Keys;
  uint64_t Question = 0;  // the last question that found the file listed
  bool MayName(uint64_t Key) const { return AnyDigest || std::binary_search(Keys.begin(), Keys.end(), Key); }
};

struct TTrustSets {
  TDigestLimits Programs;
  TDigestLimits Payloads;
  std::unordered_map<std::string, TKeptList> Lists;  // by path
  uint64_t Questions = 0;
};

// Made on first use and freed by the library's end, never by a static destructor, so the end finds
// them whatever the process's exit or an unload has already destroyed.
constinit TTrustSets* gTrustSets = nullptr;

TTrustSets& TrustSets() {
  if (!gTrustSets) gTrustSets = new TTrustSets;
  return *gTrustSets;
}

TDigestLimits& TrustedPrograms() { return TrustSets().Programs; }
TDigestLimits& AcceptedPayloads() { return TrustSets().Payloads; }
std::unordered_map<std::string, TKeptList>& KeptLists() { return TrustSets().Lists; }

std::string PayloadKey(std::string_view Kind, std::string_view D) {
  std::string key(Kind);
  key += ' ';
  key += D;
  return key;
}

// Keeps the later limit; none is the latest of all.
void Hold(TDigestLimits& Set, std::string Key, std::string_view Limit) {
  auto [at, added] = Set.try_emplace(std::move(Key), Limit);
  if (!added && !at->second.empty() && (Limit.empty() || Limit > at->second)) at->second = Limit;
}

bool Holds(const TDigestLimits& Set, const std::string& Key, std::string* Limit) {
  const auto at = Set.find(Key);
  if (at == Set.end() || !WithinTimeLimit(at->second)) return false;
  if (Limit) *Limit = at->second;
  return true;
}

// The text of a character string element as the DER reader leaves it: the three it reads as text
// hold it in "Value"; the others hold their bytes there in hexadecimal. Wide forms (BMPString,
// UniversalString) give their characters as bytes only when each is below 0x100. False for any
// other element.
bool StringText(const TXmlDoc& Entry, std::string& Text) {
  const std::string& name = Entry.Name();
  const std::string_view value = ValueOf(Entry);
  if (name == "UTF8STRING" || name == "PRINTABLESTRING" || name == "NUMERICSTRING") {
    Text = value;
    return true;
  }
  size_t width = 1;
  if (name == "IA5STRING") {
    width = 1;
  } else if (name == "ENTITY") {
    // T61String, VideotexString, GraphicString, VisibleString, GeneralString; UniversalString and
    // BMPString are four and two bytes a character.
    switch (TextToIntDef(Entry.PropValue("Tag"), -1)) {
      case 0x14: case 0x15: case 0x19: case 0x1A: case 0x1B: width = 1; break;
      case 0x1C: width = 4; break;
      case 0x1E: width = 2; break;
      default: return false;
    }
  } else {
    return false;
  }
  std::string bytes;
  if (!hex::Decode(value, bytes) || bytes.size() % width) return false;
  Text.clear();
  for (size_t at = 0; at < bytes.size(); at += width) {
    for (size_t i = 0; i + 1 < width; ++i)
      if (bytes[at + i] != 0) return false;
    Text += bytes[at + width - 1];
  }
  return true;
}

}  // namespace

std::string ListedDigest(const TXmlDoc& Entry) {
  if (Entry.NodeCount() != 0) return {};
  if (Entry.Name() == "OCTETSTRING") {
    const std::string_view value = ValueOf(Entry);
    return value.size() == 40 ? NormalDigest(value) : std::string();
  }
  std::string text;
  return StringText(Entry, text) ? NormalDigest(text) : std::string();
}

std::string NormalDigest(std::string_view D) {
  if (D.size() != 40 || !hex::IsHex(D)) return {};
  std::string out(D);
  for (char& c : out)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool WithinTimeLimit(std::string_view Limit) { return Limit.empty() || Limit > NowStamp(0); }

bool IsTrusted(std::string_view D) {
  const std::string digest = NormalDigest(D);
  return !digest.empty() && Holds(TrustedPrograms(), digest, nullptr);
}

void AddTrusted(std::string_view D) { AddTrusted(D, {}); }

void AddTrusted(std::string_view D, std::string_view Limit) {
  std::string digest = NormalDigest(D);
  if (!digest.empty()) Hold(TrustedPrograms(), std::move(digest), Limit);
}

bool IsAcceptedPayload(std::string_view Kind, std::string_view D, std::string* Limit) {
  const std::string digest = NormalDigest(D);
  return !digest.empty() && Holds(AcceptedPayloads(), PayloadKey(Kind, digest), Limit);
}

void AddAcceptedPayload(std::string_view Kind, std::string_view D, std::string_view Limit) {
  const std::string digest = NormalDigest(D);
  if (!digest.empty()) Hold(AcceptedPayloads(), PayloadKey(Kind, digest), Limit);
}

namespace {

// Whether the list at Path may name Digest (whose key is Key). While the file is a content already
// worked out, what is kept of it answers; otherwise the file is read afresh into Content and that
// content answers. What a content may name is worked out the second time it is met, so a process
// that asks once reads each list once and no more.
bool ListMayName(const std::string& Path, std::string_view Digest, uint64_t Key, uint64_t Question,
                 TSignedFileContent& Content) {
  auto& kept = KeptLists();
  auto at = kept.find(Path);
  platform::FileIdentity identity;
  if (at != kept.end() && platform::GetFileIdentity(Path, identity) && identity == at->second.Identity) {
    at->second.Question = Question;
    if (at->second.Indexed && !at->second.MayName(Key)) return false;
  }
  const bool read = ReadSignedFile(Path, Content);
  if (!Content.Settled || (!read && Content.Error != platform::FileError::TooLarge)) {
    if (at != kept.end()) kept.erase(at);
    return read && MayNameDigest(Content.Der, Digest);
  }
  if (at == kept.end() || !(at->second.Identity == Content.Identity)) {
    TKeptList& list = kept.insert_or_assign(Path, TKeptList()).first->second;
    list.Identity = Content.Identity;
    list.Question = Question;
    return read && MayNameDigest(Content.Der, Digest);
  }
  TKeptList& list = at->second;
  if (!list.Indexed) {
    list.Indexed = true;
    list.AnyDigest = read && !NameableDigestKeys(Content.Der, list.Keys);
  }
  return read && list.MayName(Key);
}

}  // namespace

bool TrustDigest(std::string_view D) {
  const std::string digest = NormalDigest(D);
  if (digest.empty()) return false;
  if (IsTrusted(digest)) return true;
  const uint64_t key = DigestKey(digest);
  const uint64_t question = ++TrustSets().Questions;
  TXmlDoc doc;
  TSignedFileContent content;
  for (const std::string& path : SignedFilePaths("*.THC")) {
    if (!ListMayName(path, digest, key, question, content)) continue;
    if (!LoadSignedContent(path, content.Der, kTrustListType, doc)) continue;
    const TXmlDoc& list = *GetPayload(doc);
    std::vector<std::string> listed;
    for (const TXmlDoc* entry : list.Nodes())
      if (std::string d = ListedDigest(*entry); !d.empty()) listed.push_back(std::move(d));
    if (std::find(listed.begin(), listed.end(), digest) == listed.end()) continue;
    std::string limit;
    if (!VerifySignedFile(doc, limit)) continue;
    // ListedDigest gives them as the set holds them.
    TDigestLimits& programs = TrustedPrograms();
    programs.reserve(programs.size() + listed.size());
    for (std::string& d : listed) Hold(programs, std::move(d), limit);
    if (IsTrusted(digest)) return true;
  }
  // What was kept of lists that are gone goes with them.
  std::erase_if(KeptLists(), [&](const auto& entry) { return entry.second.Question != question; });
  return false;
}

bool TrustFile(std::string_view FileName, std::string& Digest) {
  const std::string path = ExpandPathMacros(FileName);
  if (!platform::FileExists(path)) return false;
  // A file that is there but cannot be read is no missing file: the exchange fails, and the caller
  // gets its request back rather than an answer it cannot tell from "not there".
  std::string digest;
  DigestFile(path, kSha1, digest);
  if (digest.empty()) throw std::runtime_error("cannot read the file " + std::string(FileName));
  Digest = std::move(digest);
  return TrustDigest(Digest);
}

namespace {

void Answer(TXmlDoc& Response, bool Trusted, const std::string& Digest) {
  Response.GetNode("Trusted")->SetAsBool(Trusted);
  Response.GetNode("ImageHash")->SetValue(Digest);
}

}  // namespace

bool TrustAnswer(TXmlDoc& Request, TXmlDoc& Response) {
  std::string digest;
  const bool trusted = TrustFile(Request.ValueAt("FileName"), digest);
  Answer(Response, trusted, digest);
  return true;
}

bool TrustMeAnswer(TXmlDoc& Request, TXmlDoc& Response) {
  Request.GetNode("FileName")->SetValue(HostFileName());
  const std::string digest = HostDigest();
  Answer(Response, TrustDigest(digest), digest);
  return true;
}

void ClearTrusted() {
  delete gTrustSets;
  gTrustSets = nullptr;
}

void ForgetTrustedDigests() {
  if (!gTrustSets) return;
  gTrustSets->Programs.clear();
  gTrustSets->Payloads.clear();
}

std::string HostFileName() { return platform::ProgramFileName(); }

std::string HostDigest() {
  std::string digest;
  DigestProgramFile(platform::ProgramFile::OpenRunningImage(), kSha1, digest);
  return digest;
}

bool TrustHost() { return TrustDigest(HostDigest()); }

}  // namespace qv
