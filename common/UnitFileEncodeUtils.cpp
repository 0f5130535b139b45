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

namespace {

// Bytes of a file that may hold a key (the terminal's identifier, a PKCS #12 file), overwritten
// before they are freed whatever ends their use.
struct TWipedBytes {
  TDecoded Bytes;
  TWipedBytes() = default;
  TWipedBytes(const TWipedBytes&) = delete;
  TWipedBytes& operator=(const TWipedBytes&) = delete;
  ~TWipedBytes() {
    if (Bytes) WipeString(*Bytes);
  }
};

}  // namespace

bool LoadFileEncoded(std::string_view Path, std::string& Text, int Type) {
  TWipedBytes bytes;
  try {
    const std::string path = ExpandPathMacros(Path);
    if (!platform::FileExists(path) || !platform::ReadWholeFile(path, bytes.Bytes.emplace())) return false;
    Text = EncodeStream(*bytes.Bytes, Type);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool SaveFileDecoded(std::string_view Path, std::string_view Text, int Type, platform::FileAccess Access) {
  // A PKCS #12 file passes through here on its way to a temporary file.
  TWipedBytes bytes;
  try {
    const std::string path = ExpandPathMacros(Path);
    if (!platform::FullWindowsPath(path)) return false;
    const std::string folder = ExtractFilePath(path);
    if (!folder.empty() && !platform::CreateFolderTree(folder)) return false;
    bytes.Bytes = DecodeText(Text, Type);
    if (!bytes.Bytes) return false;
    return platform::ReplaceFileContent(path, *bytes.Bytes, Access) == platform::WriteResult::Written;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qv
