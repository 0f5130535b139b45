// Upload parts: an entry (a log entry of level 1 or 2, or a file or text handed to PrepareUpload) cut
// into DER records that carry at most 51200 hexadecimal characters of its content each, every record
// written as a secret file of the terminal into the logs folder, where an uploader outside the engine
// collects them. All parts of an entry appear or none does: they are written under a temporary
// suffix and take their final names only once every one of them is written, the first part (which
// opens the entry for a sender) last.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalEncryption.h"
#include "platform/PlatformFileSwap.h"

namespace qv {

// Content per part, as hexadecimal characters and as bytes.
inline constexpr size_t kUploadPieceHex = 51200;
inline constexpr size_t kUploadPieceBytes = kUploadPieceHex / 2;
inline constexpr std::string_view kUploadTempSuffix = ".~kesttmp";
// Temporary parts this old are what a crash left behind.
inline constexpr int64_t kStaleUploadPartMs = 60 * 60 * 1000;

// "Log " + T + " - " + Id + " - " + Part in 10 digits + ".LCP" (critical) or ".LUP"; no folder.
std::string UploadPartName(std::string_view T, std::string_view Id, bool Critical, uint64_t Part);

// The files of one entry while they are written. Every part is the same DER record but for its
// part fields, so the elements it repeats are encoded once and each part is put together around
// them as bytes.
class TUploadEntry {
public:
  // TerminalId: id.dat in hexadecimal; T: the time-form identifier of the entry's moment.
  TUploadEntry(std::string_view TerminalId, std::string T, std::string Id, bool Critical);
  ~TUploadEntry();
  TUploadEntry(const TUploadEntry&) = delete;
  TUploadEntry& operator=(const TUploadEntry&) = delete;

  // The DER bytes of what every part repeats: the elements before the record ([0]) and the record's
  // header SEQUENCE.
  void SetHeader(std::string Leading, std::string Header);
  // Writes the part of number Part, with the SHA-1 (bytes) of its content and the content bytes
  // (both empty in part 0), as a secret file under its temporary name: a new file readable by us
  // alone; false when anything already has that name. Not yet flushed to the disk.
  bool WriteUploadPart(uint64_t Part, std::string_view Digest, std::string_view Content);
  // Result true: the written parts are flushed to the disk together, then take their final names
  // in the order written but the first part last, after the others' names were flushed; then the
  // folder's names are flushed. A crash at any point leaves the first part under its temporary name
  // unless every part has its final name. A flush or rename that fails makes the result false. A
  // false result removes every file of the entry that this entry wrote or renamed, the first part
  // first. Gives the result.
  bool FinishUploadParts(bool Result);

private:
  bool Rename(uint64_t Part);
  std::string TempName(uint64_t Part) const;
  std::string FinalName(uint64_t Part) const;
  void ComposePart(uint64_t Part, std::string_view Digest, std::string_view Content);

  TSecretSealer Sealer_;
  std::string Folder_;
  std::string T_, Id_;
  bool Critical_ = false;
  bool FolderTried_ = false;
  platform::FolderHandle Dir_;
  std::string Leading_, Header_;
  std::string Der_;     // the part being written, plain; wiped once, when the entry goes
  std::string Sealed_;  // its file content
  std::vector<uint64_t> Attempted_;  // parts whose temporary file this entry created, in order
  std::vector<uint64_t> Renamed_;
};

// The PrepareUpload command: "ID" (a new GUID-form identifier when empty, written into the request;
// even-length hexadecimal), "Moment" (a stamp; empty, unreadable or missing: now), "Critical",
// "Kind", and either "FileName" (a file to send) or "Content" with "Encode" (a codec number; 0 the
// text's own bytes, 12 hexadecimal). False without id.dat, for a bad ID, for a file that cannot be
// read, for content that gives no bytes in its codec (an unknown codec too) and when any part could
// not be written; true when all parts were written, or when there was nothing to send (a file or
// content that is empty as given).
bool PrepareUpload(TXmlDoc& Request);

// The Log command: "Level" 1 or 2 sends "Message" as an upload entry of kind 1 (level 2 critical);
// any other level writes it to the daily log. A level-1 or level-2 entry without id.dat is refused.
bool LogRequest(TXmlDoc& Request);

// Deals with the entries in the logs folder whose temporary parts were all last written more than
// an hour ago (by the platform's clock), from one listing of the folder. An entry with parts under
// their final names and its first part under either name was cut short while it was renamed: its
// temporary parts take their final names, the first part last. Any other such entry is removed:
// its temporary parts, and its final ones when it lacks its first part. For the library's start;
// gives how many files were removed.
int RemoveStaleUploadParts();

// Test seams: called before each part is written with its number and its temporary path, and
// before each part takes its final name with its number.
void SetUploadPartHook(std::function<void(uint64_t Part, const std::string& TempPath)> Hook);
void SetUploadRenameHook(std::function<void(uint64_t Part)> Hook);

}  // namespace qv
