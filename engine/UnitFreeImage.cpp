/*
 * Keeps one process-wide binding of the image library in three globals: the load state, the handle
 * and the table of resolved entries. LoadImageLibrary always unloads first, so each load starts
 * from an emptied table. ResolveEntry is the only step that sets state 2, and ImageLibraryLoaded
 * retries a full load whenever the state is not 3.
 */
#include "engine/UnitFreeImage.h"

#ifndef QV_IMAGE_LIBRARY_FILE
#define QV_IMAGE_LIBRARY_FILE "libfreeimage.so.3"
#endif

namespace qv {

uint8_t ImageLoadState = kImageNotLoaded;
platform::TLibraryHandle ImageLibraryHandle = nullptr;
TImageEntries ImageEntries;

namespace {

constexpr std::string_view kWindowsName = "qvImg.dll";

std::string& LibraryFileSetting() {
  // A function-local static is made on first use, so the default holds even when the setting is
  // read before other statics of the library exist.
  static std::string file = QV_IMAGE_LIBRARY_FILE;
  return file;
}

}  // namespace

std::string ImageLibraryFile() { return LibraryFileSetting(); }

void SetImageLibraryFile(std::string_view FileName) { LibraryFileSetting() = std::string(FileName); }

void LoadImageLibrary(std::string_view FileName) {
  UnloadImageLibrary();
  // For example, '' or "qvImg.dll" loads the setting, which is "libfreeimage.so.3" by default, and
  // any other name is loaded as given.
  const std::string file = FileName.empty() || FileName == kWindowsName ? ImageLibraryFile() : std::string(FileName);
  ImageLibraryHandle = platform::LoadLibraryFile(file);
  ImageLoadState = ImageLibraryHandle ? kImageLoaded : kImageLoadFailed;
  // This runs after the state is set, so a missing export lowers 3 to 2 through ResolveEntry.
  // After a failed load the entry stays null.
  ImageEntries.FreeImage_SetOutputMessage =
      reinterpret_cast<TImageSetOutputMessage>(ResolveEntry("FreeImage_SetOutputMessage"));
}

void* ResolveEntry(std::string_view Name) {
  if (ImageLoadState == kImageNotLoaded || ImageLoadState == kImageLoadFailed) return nullptr;
  void* entry = platform::FindLibraryEntry(ImageLibraryHandle, std::string(Name));
  if (!entry) ImageLoadState = kImageEntryMissing;
  return entry;
}

void UnloadImageLibrary() {
  // The globals are reset before the handle is freed, so nothing left in them points into the
  // library being released.
  platform::TLibraryHandle handle = ImageLibraryHandle;
  ImageLibraryHandle = nullptr;
  ImageLoadState = kImageNotLoaded;
  ImageEntries = TImageEntries{};
  platform::FreeLibraryFile(handle);
}

bool ImageLibraryLoaded() {
  if (ImageLoadState == kImageLoaded) return true;
  // State 2 also leads here, so each check reloads the library for as long as an entry stays
  // missing.
  LoadImageLibrary({});
  return ImageLoadState == kImageLoaded;
}

void InitializeUnitFreeImage() { LoadImageLibrary({}); }

void FinalizeUnitFreeImage() { UnloadImageLibrary(); }

}  // namespace qv
