#include "common/UnitFileEncodeUtils.h"

#include <exception>

#include "common/UnitEncode.h"
#include "common/UnitFileUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"

namespace qv {

bool LoadFileEncoded(std::string_view Path, std::string& Text, int Type) {
  try {
    const std::string path = ExpandPathMacros(Path);
    std::string bytes;
    if (!platform::FileExists(path) || !platform::ReadWholeFile(path, bytes)) return false;
    Text = EncodeStream(bytes, Type);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool SaveFileDecoded(std::string_view Path, std::string_view Text, int Type, platform::FileAccess Access) {
  // The bytes may be a key (a PKCS #12 file on its way to a temporary file): wiped before they are
  // freed, whatever ends the write.
  TDecoded bytes;
  struct TWipe {
    TDecoded& Bytes;
    ~TWipe() {
      if (Bytes) WipeString(*Bytes);
    }
  } wipe{bytes};
  try {
    const std::string path = ExpandPathMacros(Path);
    if (!platform::FullWindowsPath(path)) return false;
    const std::string folder = ExtractFilePath(path);
    if (!folder.empty()) platform::CreateFolderTree(folder);
    bytes = DecodeText(Text, Type);
    if (!bytes) return false;
    return platform::ReplaceFileContent(path, *bytes, Access) == platform::WriteResult::Written;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qv
