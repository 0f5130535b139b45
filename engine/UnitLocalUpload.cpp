#include "engine/UnitLocalUpload.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitRandomUtils.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalSecrets.h"
#include "engine/UnitLocalTrust.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformFileSwap.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

constexpr int kPartNumberDigits = 10;
// File content is read in pieces this large: whole parts, and far below the size of a file worth
// sending.
constexpr size_t kReadChunk = kUploadPieceBytes * 40;

std::mutex gHookMutex;
std::function<void(uint64_t, const std::string&)> gPartHook;
std::function<void(uint64_t)> gRenameHook;

template <class THook, class... TArgs>
void CallHook(const THook& Hook, const TArgs&... Args) {
  THook hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = Hook;
  }
  if (hook) hook(Args...);
}

std::string LogsFolder() { return ExpandPathMacros(kLogsFolder); }

// The bytes to send: held in memory (from "Content") or read from a file twice, first for the size
// and digest, then for the parts, so a large file never sits in memory.
class TUploadContent {
public:
  static TUploadContent OfBytes(std::string Bytes) {
    TUploadContent c;
    c.Bytes_ = std::move(Bytes);
    return c;
  }
  static TUploadContent OfFile(std::string Path) {
    TUploadContent c;
    c.Path_ = std::move(Path);
    return c;
  }

  // Size in bytes and the SHA-1 of the whole as hexadecimal; false when the file cannot be read.
  bool Measure(uint64_t& Size, std::string& Digest) {
    TDigestContext digest;
    if (!digest.Start(kSha1)) return false;
    Size = 0;
    const bool read = Visit(kReadChunk, [&](std::string_view Chunk) {
      Size += Chunk.size();
      return digest.Add(Chunk);
    });
    std::string bytes;
    if (!read || !digest.Finish(bytes)) return false;
    Digest = hex::Encode(bytes);
    Size_ = Size;
    Digest_ = Digest;
    return true;
  }

  // Hands the content to Consume in pieces of kUploadPieceBytes (the last one may be shorter), in
  // order. False when the content cannot be read, when Consume stops, or when the file no longer
  // holds what Measure found: parts of other bytes than the header names would be useless.
  bool Pieces(const std::function<bool(std::string_view)>& Consume) {
    if (Path_.empty()) {
      for (size_t at = 0; at < Bytes_.size(); at += kUploadPieceBytes)
        if (!Consume(std::string_view(Bytes_).substr(at, kUploadPieceBytes))) return false;
      return true;
    }
    TDigestContext digest;
    if (!digest.Start(kSha1)) return false;
    uint64_t size = 0;
    std::string pending;
    pending.reserve(kUploadPieceBytes);
    const auto take = [&](std::string_view Chunk) {
      size += Chunk.size();
      if (size > Size_ || !digest.Add(Chunk)) return false;
      while (!Chunk.empty()) {
        const size_t n = std::min(Chunk.size(), kUploadPieceBytes - pending.size());
        if (pending.empty() && n == kUploadPieceBytes) {
          if (!Consume(Chunk.substr(0, n))) return false;
        } else {
          pending.append(Chunk.substr(0, n));
          if (pending.size() == kUploadPieceBytes) {
            if (!Consume(pending)) return false;
            pending.clear();
          }
        }
        Chunk.remove_prefix(n);
      }
      return true;
    };
    std::string bytes;
    if (!Visit(kReadChunk, take) || size != Size_ || !digest.Finish(bytes) || hex::Encode(bytes) != Digest_)
      return false;
    return pending.empty() || Consume(pending);
  }

private:
  bool Visit(size_t Chunk, const std::function<bool(std::string_view)>& Consume) const {
    if (Path_.empty()) return Bytes_.empty() || Consume(Bytes_);
    return platform::ReadFileChunks(Path_, Chunk, Consume);
  }

  std::string Bytes_;
  std::string Path_;
  uint64_t Size_ = 0;
  std::string Digest_;
};

// The content of a request: the file that "FileName" names, else "Content" decoded by "Encode".
// Nothing when it cannot be had: a file that cannot be read, text that gives no bytes in its codec.
std::optional<TUploadContent> RequestContent(const TXmlDoc& Request) {
  if (const TXmlDoc* file = Request.Lookup("FileName")) {
    // An empty name names no file: nothing to send.
    if (file->Value().empty()) return TUploadContent::OfBytes({});
    return TUploadContent::OfFile(ExpandPathMacros(file->Value()));
  }
  const std::string& text = Request.ValueAt("Content");
  const TXmlDoc* encode = Request.Lookup("Encode");
  const int codec = encode ? encode->AsInt() : 0;
  if (codec == 0) return TUploadContent::OfBytes(text);
  if (codec == etHex) {
    std::string bytes;
    if (!hex::Decode(text, bytes)) return std::nullopt;
    return TUploadContent::OfBytes(std::move(bytes));
  }
  TDecoded bytes;
  try {
    bytes = DecodeText(text, codec);
  } catch (const EDecodeError&) {
    return std::nullopt;
  }
  // Text that gives no bytes was not of its form (or names no form): sending nothing in its place
  // would report the lost text as sent.
  if (!text.empty() && (!bytes || bytes->empty())) return std::nullopt;
  return TUploadContent::OfBytes(bytes ? std::move(*bytes) : std::string());
}

// The entry's moment in UTC: the request's "Moment", or now when it has none or it gives no time.
double EntryMomentUtc(const TXmlDoc& Request) {
  const TXmlDoc* given = Request.Lookup("Moment");
  double moment = given ? given->AsDateTime() : 0;
  if (moment == 0 || moment == MinDate) moment = Now();
  return LocalToUTC(moment);
}

// One element as DER bytes.
std::string DerOf(const TXmlDoc& Element) {
  std::string der, bytes;
  if (!Asn1TreeToDer(Element, der) || !hex::Decode(der, bytes)) throw std::runtime_error("an upload field does not encode");
  return bytes;
}

TXmlDoc& AddElement(TXmlDoc& Parent, std::string_view Name, std::string_view Value = {}, bool Binary = false) {
  TXmlDoc& e = *Parent.New(Name);
  e.SetPropValue("Value", Value);
  if (Binary) e.SetPropValue("Binary", "1");
  return e;
}

// The header fields of the entry into Entry: the elements before the record and the header
// SEQUENCE, each encoded once through the DER writer.
void SetPartHeader(TUploadEntry& Entry, int32_t Kind, std::string_view Id, bool Critical, double MomentUtc,
                   std::string_view FileName, std::string_view DigestHex, uint64_t Count) {
  TXmlDoc leading("SEQUENCE");
  AddElement(leading, "INTEGER", IntToText(Kind));
  AddElement(leading, "OCTETSTRING", {}, true);
  AddElement(leading, "BOOLEAN", "0");
  std::string leadingDer;
  for (const TXmlDoc* element : leading.Nodes()) leadingDer += DerOf(*element);

  TXmlDoc header("SEQUENCE");
  AddElement(header, "OCTETSTRING", UpperCaseText(Id), true);
  AddElement(header, "BOOLEAN", Critical ? "1" : "0");
  // The moment is UTC already, yet written in the default style, which labels it with the local
  // bias; the DER writer then moves it to UTC once more. The receiving side reads it that way.
  AddElement(header, "UTCTIME").GetProperty("Value")->SetAsDateTime(MomentUtc);
  TXmlDoc& content = *header.New("SEQUENCE");
  AddElement(content, "PRINTABLESTRING", FileName);
  AddElement(content, "OCTETSTRING", DigestHex, true);
  AddElement(content, "INTEGER", std::to_string(Count));
  TXmlDoc& host = *header.New("SEQUENCE");
  AddElement(host, "PRINTABLESTRING", HostFileName());
  AddElement(host, "OCTETSTRING", HostDigest(), true);
  Entry.SetHeader(std::move(leadingDer), DerOf(header));
}

// The size of an element whose content has ContentSize bytes. DER's length octets: one byte below
// 128, else 80 + the count of the minimal big-endian bytes.
size_t TlvSize(size_t ContentSize) {
  size_t octets = 1;
  if (ContentSize >= 0x80)
    for (size_t n = ContentSize; n > 0; n >>= 8) ++octets;
  return 1 + octets + ContentSize;
}

void AppendHead(std::string& Out, uint8_t Tag, size_t ContentSize) {
  Out.push_back(char(Tag));
  if (ContentSize < 0x80) {
    Out.push_back(char(ContentSize));
    return;
  }
  int bytes = 0;
  for (size_t n = ContentSize; n > 0; n >>= 8) ++bytes;
  Out.push_back(char(0x80 | bytes));
  for (int i = bytes - 1; i >= 0; --i) Out.push_back(char((ContentSize >> (8 * i)) & 0xFF));
}

bool Sha1Bytes(std::string_view Data, std::string& Digest) {
  TDigestContext digest;
  return digest.Start(kSha1) && digest.Add(Data) && digest.Finish(Digest);
}

// An ID stands in the part's file names and, as bytes, in its header: only hexadecimal digits in
// pairs, which also keeps path separators, wildcards, control characters and "%" out of the names.
bool IsUploadId(std::string_view Id) { return !Id.empty() && hex::IsHex(Id); }

// Of a part's name: the entry's part ("Log " + T + " - " + ID + " - "), the number and the extension.
constexpr size_t kPartTailSize = kPartNumberDigits + 4;

bool IsPartName(std::string_view Name) {
  if (!Name.starts_with("Log ") || Name.size() <= kPartTailSize + 4) return false;
  const std::string_view ext = Name.substr(Name.size() - 4);
  if (ext != ".LUP" && ext != ".LCP") return false;
  for (char c : Name.substr(Name.size() - kPartTailSize, kPartNumberDigits))
    if (c < '0' || c > '9') return false;
  return Name.substr(0, Name.size() - kPartTailSize).ends_with(" - ");
}

// The final name of a temporary part; '' for a name of another shape.
std::string FinalNameOfTemp(std::string_view Name) {
  if (!Name.ends_with(kUploadTempSuffix)) return {};
  Name.remove_suffix(kUploadTempSuffix.size());
  return IsPartName(Name) ? std::string(Name) : std::string();
}

// The files of one entry in the logs folder, by part number.
struct TEntryFiles {
  std::map<uint64_t, std::string> Temporary;  // part -> its temporary name
  std::map<uint64_t, std::string> Final;      // part -> its final name
  int64_t NewestTemporaryMs = 0;
};

}  // namespace

std::string UploadPartName(std::string_view T, std::string_view Id, bool Critical, uint64_t Part) {
  std::string number = std::to_string(Part);
  if (number.size() < kPartNumberDigits) number.insert(0, kPartNumberDigits - number.size(), '0');
  return "Log " + std::string(T) + " - " + std::string(Id) + " - " + number + (Critical ? ".LCP" : ".LUP");
}

TUploadEntry::TUploadEntry(std::string_view TerminalId, std::string T, std::string Id, bool Critical)
    : Sealer_(TerminalId), Folder_(LogsFolder()), T_(std::move(T)), Id_(std::move(Id)), Critical_(Critical) {}

TUploadEntry::~TUploadEntry() {
  // An entry left unfinished (an exception on the way) leaves nothing behind.
  if (!Attempted_.empty()) FinishUploadParts(false);
  Der_.resize(Der_.capacity());
  WipeBytes(Der_.data(), Der_.size());
}

void TUploadEntry::SetHeader(std::string Leading, std::string Header) {
  Leading_ = std::move(Leading);
  Header_ = std::move(Header);
}

std::string TUploadEntry::FinalName(uint64_t Part) const { return UploadPartName(T_, Id_, Critical_, Part); }

std::string TUploadEntry::TempName(uint64_t Part) const { return FinalName(Part) + std::string(kUploadTempSuffix); }

// SEQUENCE { leading elements, [0] { SEQUENCE { header, SEQUENCE { INTEGER Part, OCTETSTRING
// Digest, OCTETSTRING Content } } } }, as the DER writer gives it.
void TUploadEntry::ComposePart(uint64_t Part, std::string_view Digest, std::string_view Content) {
  std::string number;
  if (!hex::Decode(Asn1EncodeInteger(int64_t(Part)), number)) throw std::runtime_error("a part number does not encode");
  const size_t part = TlvSize(number.size()) + TlvSize(Digest.size()) + TlvSize(Content.size());
  const size_t record = Header_.size() + TlvSize(part);
  const size_t context = TlvSize(record);
  const size_t root = Leading_.size() + TlvSize(context);
  Der_.clear();
  Der_.reserve(TlvSize(root));
  AppendHead(Der_, 0x30, root);
  Der_ += Leading_;
  AppendHead(Der_, 0xA0, context);
  AppendHead(Der_, 0x30, record);
  Der_ += Header_;
  AppendHead(Der_, 0x30, part);
  AppendHead(Der_, 0x02, number.size());
  Der_ += number;
  AppendHead(Der_, 0x04, Digest.size());
  Der_ += Digest;
  AppendHead(Der_, 0x04, Content.size());
  Der_ += Content;
}

bool TUploadEntry::WriteUploadPart(uint64_t Part, std::string_view Digest, std::string_view Content) {
  const std::string name = TempName(Part);
  CallHook(gPartHook, Part, Folder_ + name);
  ComposePart(Part, Digest, Content);
  if (!Sealer_.Seal(Der_, Sealed_)) return false;
  if (!FolderTried_) {
    FolderTried_ = true;
    if (platform::CreateFolderTree(Folder_)) Dir_ = platform::FolderHandle::Open(Folder_);
  }
  // A new file of ours alone: whatever someone put at the name (a file, a link) fails the part
  // rather than being written, or handing the secret file to its owner.
  platform::FileHandle file = Dir_.CreateNewFile(name, platform::FileAccess::OwnerOnly);
  if (!file.IsOpen()) return false;
  Attempted_.push_back(Part);
  const bool written = platform::WriteAll(file, Sealed_);
  return file.Close() && written;
}

bool TUploadEntry::Rename(uint64_t Part) {
  CallHook(gRenameHook, Part);
  if (!Dir_.RenameFile(TempName(Part), FinalName(Part))) return false;
  Renamed_.push_back(Part);
  return true;
}

bool TUploadEntry::FinishUploadParts(bool Result) {
  if (Result && !Attempted_.empty()) {
    // Every part whole on the disk before any takes its final name.
    Result = Dir_.FlushFiles();
    // The first part (part 0, which opens the entry for a sender) takes its final name last, once
    // the others' names are on the disk: a crash on the way never shows an entry with parts missing.
    for (size_t i = 1; Result && i < Attempted_.size(); ++i) Result = Rename(Attempted_[i]);
    if (Result && Attempted_.size() > 1) Result = Dir_.FlushNames();
    Result = Result && Rename(Attempted_.front());
    Result = Result && Dir_.FlushNames();
  }
  if (!Result && !Attempted_.empty()) {
    // Only names this entry wrote or renamed: a final name that was taken is someone else's file.
    // The first part goes first: what a crash then leaves is no entry, and a start removes it
    // rather than completing it.
    const uint64_t first = Attempted_.front();
    const bool firstRenamed = std::find(Renamed_.begin(), Renamed_.end(), first) != Renamed_.end();
    Dir_.DeleteFile(firstRenamed ? FinalName(first) : TempName(first));
    for (uint64_t part : Attempted_) Dir_.DeleteFile(TempName(part));
    for (uint64_t part : Renamed_) Dir_.DeleteFile(FinalName(part));
    Dir_.FlushNames();
  }
  Attempted_.clear();
  Renamed_.clear();
  return Result;
}

bool PrepareUpload(TXmlDoc& Request) {
  TWipedText terminalId;
  if (!ReadTerminalId(terminalId.Text) || terminalId.Text.empty()) return false;

  TXmlDoc& idNode = *Request.GetNode("ID");
  if (idNode.Value().empty()) idNode.SetValue(NewId(true));
  const std::string id = idNode.Value();
  if (!IsUploadId(id)) return false;

  const double moment = EntryMomentUtc(Request);
  const TXmlDoc* critical = Request.Lookup("Critical");
  const bool isCritical = critical && critical->AsBool();
  const TXmlDoc* kind = Request.Lookup("Kind");
  const std::string t = NewId(false, moment);

  std::optional<TUploadContent> content = RequestContent(Request);
  if (!content) return false;
  uint64_t size = 0;
  std::string digest;
  if (!content->Measure(size, digest)) return false;
  if (size == 0) return true;
  const uint64_t count = (size + kUploadPieceBytes - 1) / kUploadPieceBytes;

  TUploadEntry entry(terminalId.Text, t, id, isCritical);
  bool result = false;
  try {
    SetPartHeader(entry, kind ? kind->AsInt() : 0, id, isCritical, moment, Request.ValueAt("FileName"), digest, count);
    if (count > 1 && !entry.WriteUploadPart(0, {}, {})) return entry.FinishUploadParts(false);
    uint64_t number = 0;
    std::string pieceDigest;
    result = content->Pieces([&](std::string_view Piece) {
      return Sha1Bytes(Piece, pieceDigest) && entry.WriteUploadPart(++number, pieceDigest, Piece);
    });
  } catch (const std::exception&) {
    result = false;
  }
  return entry.FinishUploadParts(result);
}

bool LogRequest(TXmlDoc& Request) {
  const TXmlDoc* given = Request.Lookup("Level");
  const int level = given ? given->AsInt() : 0;
  if (level == 1 || level == 2) {
    Request.GetNode("Kind")->SetAsInt(1);
    Request.GetNode("Critical")->SetValue(level == 2 ? "1" : "0");
    Request.GetNode("Message")->SetName("Content");
    return PrepareUpload(Request);
  }
  return LogText(Request.ValueAt("Message"), level);
}

int RemoveStaleUploadParts() {
  const int64_t now = platform::UtcNowMs();
  const std::string folder = LogsFolder();
  // Nothing is removed from a folder that another account could have filled.
  if (!platform::TrustFolder(folder)) return 0;
  const platform::FolderHandle dir = platform::FolderHandle::Open(folder);
  if (!dir.IsOpen()) return 0;
  int removed = 0;
  const auto remove = [&](const std::string& Name) { removed += dir.DeleteFile(Name); };

  // One listing, grouped by entry: the time grows with the folder, not with its square.
  std::map<std::string, TEntryFiles> entries;
  for (const platform::DirectoryEntry& e : platform::FindFiles(folder + "Log *")) {
    if (e.IsFolder) continue;
    const bool temporary = e.Name.ends_with(kUploadTempSuffix);
    const std::string final = temporary ? FinalNameOfTemp(e.Name) : e.Name;
    int64_t written = 0;
    if (!IsPartName(final)) {
      // What a part write may have left beside its temporary name.
      if (platform::MatchesMask(e.Name, "Log *" + std::string(kUploadTempSuffix) + "*") &&
          platform::FileModifiedMs(folder + e.Name, written) && now - written > kStaleUploadPartMs)
        remove(e.Name);
      continue;
    }
    TEntryFiles& entry = entries[final.substr(0, final.size() - kPartTailSize) + final.substr(final.size() - 4)];
    const uint64_t part = std::stoull(final.substr(final.size() - kPartTailSize, kPartNumberDigits));
    if (!temporary) {
      entry.Final[part] = final;
    } else if (platform::FileModifiedMs(folder + e.Name, written)) {
      entry.Temporary[part] = e.Name;
      entry.NewestTemporaryMs = std::max(entry.NewestTemporaryMs, written);
    }
  }

  for (auto& [key, entry] : entries) {
    // Parts still being written somewhere are left alone.
    if (entry.Temporary.empty() || now - entry.NewestTemporaryMs <= kStaleUploadPartMs) continue;
    // Parts under final names mean the crash came while the entry was renamed, when every part was
    // whole on the disk: the rest take their final names, the first part last. Without its first
    // part (a removal cut short) the entry is gone, and so is the rest of it.
    bool complete = !entry.Final.empty() && (entry.Temporary.contains(0) || entry.Final.contains(0));
    std::vector<uint64_t> order;
    for (const auto& [part, name] : entry.Temporary)
      if (part != 0) order.push_back(part);
    if (entry.Temporary.contains(0)) order.push_back(0);
    for (uint64_t part : order) {
      if (!complete) break;
      if (part == 0) dir.FlushNames();
      const std::string temporary = entry.Temporary.at(part);
      const std::string final = FinalNameOfTemp(temporary);
      if (!dir.RenameFile(temporary, final)) {
        // A final name already there is another start's, completing the same entry at once.
        complete = platform::FileExists(folder + final);
        if (!complete) break;
        dir.DeleteFile(temporary);
      }
      entry.Temporary.erase(part);
      entry.Final[part] = final;
    }
    if (complete) continue;
    for (const auto& [part, name] : entry.Temporary) remove(name);
    for (const auto& [part, name] : entry.Final) remove(name);
  }
  dir.FlushNames();
  return removed;
}

void SetUploadRenameHook(std::function<void(uint64_t Part)> Hook) {
  std::lock_guard lock(gHookMutex);
  gRenameHook = std::move(Hook);
}

void SetUploadPartHook(std::function<void(uint64_t Part, const std::string& TempPath)> Hook) {
  std::lock_guard lock(gHookMutex);
  gPartHook = std::move(Hook);
}

}  // namespace qv
