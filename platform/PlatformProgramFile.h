// A program file opened once, so that the file whose digest was checked is the file that starts:
// the path is resolved once (absolute, links followed to the file itself), the file is opened, and
// StartProcess can start that open file (ProcessStart::Program) whatever the path names later.
// Only a file that no one but root and our own account can change is opened, so its bytes cannot
// move between the digest and the start either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv::platform {

class ProgramFile {
public:
  // Opens the regular file a Windows path names (macros already expanded). Unopened, with Error()
  // telling why, when the path names none here, cannot be resolved, or is not a regular file, and
  // when another account could change it (ChangeableByOthers): the file or a folder of its resolved
  // path belongs to an account other than root and ours, or may be written by its group or by
  // everyone. A sticky folder of root or ours (such as /tmp) may be writable by everyone, since its
  // entries stay their owners'. The folders are walked one by one from "/", never through a link.
  static ProgramFile Open(std::string_view path);

  // The running program's own image, opened through the kernel's link to it: a rename, or a file
  // put where the image was, never lends another file's bytes. Path() is the program's file as the
  // kernel names it (ProgramFileName). Unopened, with Error(), when the image cannot be opened.
  static ProgramFile OpenRunningImage();

  bool IsOpen() const { return file_.IsOpen(); }
  // True when the file was refused because another account could change it.
  bool ChangeableByOthers() const { return changeable_; }
  int Descriptor() const { return file_.Descriptor(); }
  // The resolved Windows path: what to ask about this file.
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

  // The open file's identity now, and the identity of whatever the resolved path names now.
  std::optional<FileIdentity> Identity() const;
  std::optional<FileIdentity> PathIdentity() const;
  // True when the path still names this very file, unchanged since `before`.
  bool StillNames(const FileIdentity& before) const;

  // Hands the open file's bytes from its start to `consume` in pieces of at most chunkSize;
  // `consume` answers false to stop. True when the whole file was read.
  bool ReadChunks(size_t chunkSize, const std::function<bool(std::string_view)>& consume) const;

private:
  FileHandle file_;
  std::string path_;
  std::string hostPath_;
  std::string error_;
  bool changeable_ = false;
};

}  // namespace qv::platform
