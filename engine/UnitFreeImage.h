// The binding of the image library ("qvImg.dll", here the file of a process setting): loaded at
// library start, its entry points resolved by name. Nothing but the message callback's installation
// is ever called.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PlatformLibrary.h"

namespace qv {

// The library's message callback: the image format concerned and a zero-terminated message.
extern "C" {
using TImageOutputMessage = void (*)(int Format, const char* Message);
using TImageSetOutputMessage = void (*)(TImageOutputMessage Callback);
}

// 0 not loaded, 1 loading failed, 2 loaded but an entry point missing, 3 loaded with every entry.
inline constexpr uint8_t kImageNotLoaded = 0;
inline constexpr uint8_t kImageLoadFailed = 1;
inline constexpr uint8_t kImageEntryMissing = 2;
inline constexpr uint8_t kImageLoaded = 3;

extern uint8_t ImageLoadState;
extern platform::TLibraryHandle ImageLibraryHandle;

// The entry points, none until resolved.
struct TImageEntries {
  TImageSetOutputMessage FreeImage_SetOutputMessage = nullptr;
};
extern TImageEntries ImageEntries;

// The file that stands for "qvImg.dll"; a process setting, "libfreeimage.so.3" unless changed.
std::string ImageLibraryFile();
void SetImageLibraryFile(std::string_view FileName);

// Unloads, then loads FileName ('' or "qvImg.dll": the setting above) and resolves every entry.
void LoadImageLibrary(std::string_view FileName = {});
// The export Name, or none; a missing one makes the state 2. Nothing is resolved unless loaded.
void* ResolveEntry(std::string_view Name);
void UnloadImageLibrary();
// True when every entry resolved; otherwise loads the library once more and looks again.
bool ImageLibraryLoaded();

// Unit start and end, run by the engine library's start in its fixed order.
void InitializeUnitFreeImage();
void FinalizeUnitFreeImage();

}  // namespace qv
