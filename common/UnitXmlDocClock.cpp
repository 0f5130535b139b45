// The clock build's additions to the document tree that write files.
#include "common/UnitXmlDoc.h"

#if defined(QV_PROFILE_CLOCK)
#include <optional>

#include "common/UnitClockUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitParser.h"
#include "platform/PlatformFileSwap.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"

namespace qv {

void TXmlDoc::SetAsFloat(double AValue) { AssignValue(FloatToDotText(AValue)); }

bool TXmlDoc::SaveToFile(std::string_view FileName) const {
  try {
    const std::string target = ExpandPathMacros(FileName);
    if (!platform::FullWindowsPath(target)) return false;
    const std::string temp = target + ".~tmp";

    // A leftover of an earlier failed save goes; anything else at the name (a link planted to make
    // us write elsewhere, a folder) ends the save with both names untouched.
    if (platform::PathTaken(temp)) {
      if (platform::IsSymbolicLink(temp) || !platform::FileExists(temp) || !platform::DeleteFile(temp)) {
        return false;
      }
    }
    platform::FileHandle file = platform::CreateNewFile(temp);
    if (!file.IsOpen()) return false;

    TMemoryStream stream;
    TStreamParser parser;
    bool written = parser.SetData(stream);
    if (written) {
      try {
        WriteNode(parser, 0, true, false);
        parser.Allocate();
        WriteNode(parser, 0, false, false);
        parser.Finish();
      } catch (const std::exception&) {
        written = false;
      }
    }
    if (!platform::WriteSyncClose(file, written ? std::string_view(stream.Bytes()) : std::string_view()) || !written) {
      return false;
    }

    // One rename replaces the old file, so no moment leaves neither; a target that cannot be
    // replaced (a folder) keeps the new text in the temporary file.
    platform::RenameFile(temp, target, true);
    return platform::PathTaken(target) && !platform::PathTaken(temp);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qv
#endif
