// Byte files kept as text: a file's bytes read straight into a codec form, and a text decoded back
// into a file's bytes. Paths are Windows paths whose macros are expanded first.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv {

// The file's bytes encoded in form Type (EncodeStream; 0 gives the hexbin2 form). False, with Text
// as it was, when the file is missing or cannot be read.
bool LoadFileEncoded(std::string_view Path, std::string& Text, int Type);

// Text decoded with form Type (DecodeText) becomes the whole file, which is created or replaced at
// once (a failed write leaves the old content), its folder created first. False when the text does
// not decode (nothing is written), the folder cannot be made or another account could change it
// (CreateFolderTree), or the file cannot be written. A text that decodes to no bytes writes an empty
// file. Access as for the platform's replace: Public for a record others read, OwnerOnly for secrets.
bool SaveFileDecoded(std::string_view Path, std::string_view Text, int Type,
                     platform::FileAccess Access = platform::FileAccess::Usual);

}  // namespace qv
