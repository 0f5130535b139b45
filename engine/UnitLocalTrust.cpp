#include "engine/UnitLocalTrust.h"

#include <string>
#include <unordered_map>

#include "common/UnitDateUtils.h"
#include "common/UnitFolderUtils.h"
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

struct TTrustSets {
  TDigestLimits Programs;
  TDigestLimits Payloads;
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

}  // namespace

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

bool TrustDigest(std::string_view D) {
  const std::string digest = NormalDigest(D);
  if (digest.empty()) return false;
  if (IsTrusted(digest)) return true;
  TXmlDoc doc;
  for (const std::string& path : SignedFilePaths("*.THC")) {
    if (!LoadSignedFile(path, kTrustListType, doc, digest)) continue;
    const TXmlDoc& list = *GetPayload(doc);
    bool names = false;
    for (const TXmlDoc* entry : list.Nodes())
      if (NormalDigest(ValueOf(*entry)) == digest) {
        names = true;
        break;
      }
    if (!names) continue;
    std::string limit;
    if (!VerifySignedFile(doc, limit)) continue;
    for (const TXmlDoc* entry : list.Nodes()) AddTrusted(ValueOf(*entry), limit);
    if (IsTrusted(digest)) return true;
  }
  return false;
}

bool TrustFile(std::string_view FileName, std::string& Digest) {
  const std::string path = ExpandPathMacros(FileName);
  if (!platform::FileExists(path)) return false;
  DigestFile(path, kSha1, Digest);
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

std::string HostFileName() { return platform::ProgramFileName(); }

std::string HostDigest() {
  std::string digest;
  DigestProgramFile(platform::ProgramFile::OpenRunningImage(), kSha1, digest);
  return digest;
}

bool TrustHost() { return TrustDigest(HostDigest()); }

}  // namespace qv
