// The image library binding: its load states with stand-in libraries (complete, without the
// callback's entry, absent) and the real library, and the per-thread last message.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/UnitFreeImage.h"
#include "engine/UnitFreeImageHook.h"
#include "platform/PlatformLibrary.h"

namespace qv {
namespace {

using TReport = void (*)(int, const char*);
using THasCallback = int (*)();

// SetUp saves the library file setting and TearDown restores it, after finalizing the hook before
// the image unit, the reverse of Start, so no state carries into the next test.
class ImageBinding : public testing::Test {
protected:
  void SetUp() override { saved_ = ImageLibraryFile(); }
  void TearDown() override {
    FinalizeUnitFreeImageHook();
    FinalizeUnitFreeImage();
    SetImageLibraryFile(saved_);
  }

  // Starts both units as the library's start does, on the library file given.
  static void Start(const std::string& File) {
    // The file must be set before InitializeUnitFreeImage, which loads it; the hook unit comes
    // second because it installs its callback through the entries the image unit resolved.
    SetImageLibraryFile(File);
    InitializeUnitFreeImage();
    InitializeUnitFreeImageHook();
  }

  template <class F>
  static F Entry(platform::TLibraryHandle Library, const char* Name) {
    // FindLibraryEntry's raw address is cast to the caller's function type; the tests check it
    // against nullptr before calling.
    return reinterpret_cast<F>(platform::FindLibraryEntry(Library, Name));
  }

  // The message a report on a new thread leaves on that thread, and what it leaves on this one.
  static std::string ReportOnAnotherThread(const std::function<void()>& Report) {
    // Captured by reference and written on the other thread; join returns only after that write,
    // so the value read here is complete.
    std::string seen;
    std::thread other([&] {
      Report();
      seen = LastImageMessage();
    });
    other.join();
    return seen;
  }

private:
  std::string saved_;
};

// With no setting made, the binding names the system's versioned FreeImage library.
TEST_F(ImageBinding, DefaultsToTheSystemsImageLibrary) { EXPECT_EQ(ImageLibraryFile(), "libfreeimage.so.3"); }

TEST_F(ImageBinding, CompleteLibraryInstallsTheHookAndKeepsMessagesPerThread) {
  Start(QV_FAKE_IMAGE_FILE);
  ASSERT_EQ(ImageLoadState, kImageLoaded);
  ASSERT_NE(ImageLibraryHandle, nullptr);
  EXPECT_NE(ImageEntries.FreeImage_SetOutputMessage, nullptr);
  EXPECT_TRUE(ImageLibraryLoaded());
  auto report = Entry<TReport>(ImageLibraryHandle, "FakeImageReport");
  ASSERT_NE(report, nullptr);

  EXPECT_EQ(LastImageMessage(), "");
  // A message reported on another thread is stored for that thread only, so this thread's message
  // stays empty.
  EXPECT_EQ(ReportOnAnotherThread([&] { report(2, "seen on the other thread"); }), "seen on the other thread");
  EXPECT_EQ(LastImageMessage(), "");
  report(3, "seen here");
  EXPECT_EQ(LastImageMessage(), "seen here");
  // A fresh thread that reports nothing starts with an empty message.
  EXPECT_EQ(ReportOnAnotherThread([] {}), "");
  // A null text leaves this thread's message empty, replacing the earlier "seen here".
  report(3, nullptr);
  EXPECT_EQ(LastImageMessage(), "");
  // 10 bytes past kImageMessageCapacity; only the first kImageMessageCapacity bytes are kept.
  const std::string longer(kImageMessageCapacity + 10, 'm');
  report(3, longer.c_str());
  EXPECT_EQ(LastImageMessage(), longer.substr(0, kImageMessageCapacity));
}

TEST_F(ImageBinding, HookIsRemovedBeforeTheLibraryIsLetGo) {
  Start(QV_FAKE_IMAGE_FILE);
  ASSERT_EQ(ImageLoadState, kImageLoaded);
  // A second reference keeps the library mapped after the binding lets it go, as another user in the
  // process would.
  platform::TLibraryHandle other = platform::LoadLibraryFile(QV_FAKE_IMAGE_FILE);
  ASSERT_NE(other, nullptr);
  // 1 here means the fake library currently holds the binding's callback.
  ASSERT_EQ(Entry<THasCallback>(other, "FakeImageHasCallback")(), 1);
  FinalizeUnitFreeImageHook();
  FinalizeUnitFreeImage();
  EXPECT_EQ(ImageLoadState, kImageNotLoaded);
  EXPECT_EQ(ImageLibraryHandle, nullptr);
  EXPECT_EQ(ImageEntries.FreeImage_SetOutputMessage, nullptr);
  // 0 through the still-mapped second handle shows the callback was cleared before the binding
  // released its own handle.
  EXPECT_EQ(Entry<THasCallback>(other, "FakeImageHasCallback")(), 0);
  platform::FreeLibraryFile(other);
}

TEST_F(ImageBinding, LibraryWithoutTheEntryInstallsNoHook) {
  Start(QV_FAKE_IMAGE_PARTIAL_FILE);
  // The library loads but lacks FreeImage_SetOutputMessage, so its handle is kept while no hook is
  // set.
  EXPECT_EQ(ImageLoadState, kImageEntryMissing);
  EXPECT_NE(ImageLibraryHandle, nullptr);
  EXPECT_EQ(ImageEntries.FreeImage_SetOutputMessage, nullptr);
  // Asking again loads it once more and finds the same.
  EXPECT_FALSE(ImageLibraryLoaded());
  EXPECT_EQ(ImageLoadState, kImageEntryMissing);
  EXPECT_NE(ImageLibraryHandle, nullptr);
  auto report = Entry<TReport>(ImageLibraryHandle, "FakeImageReport");
  ASSERT_NE(report, nullptr);
  report(1, "nobody listens");
  // With no hook installed, the library's report reaches no message store.
  EXPECT_EQ(LastImageMessage(), "");
  EXPECT_EQ(Entry<THasCallback>(ImageLibraryHandle, "FakeImageHasCallback")(), 0);
}

TEST_F(ImageBinding, AbsentLibrary) {
  Start("/nonexistent/libqvNoImage.so");
  EXPECT_EQ(ImageLoadState, kImageLoadFailed);
  EXPECT_EQ(ImageLibraryHandle, nullptr);
  EXPECT_EQ(ImageEntries.FreeImage_SetOutputMessage, nullptr);
  // A failed load yields no entries, and asking for one does not change the state.
  EXPECT_EQ(ResolveEntry("FreeImage_SetOutputMessage"), nullptr);
  EXPECT_EQ(ImageLoadState, kImageLoadFailed);
  EXPECT_FALSE(ImageLibraryLoaded());
}

TEST_F(ImageBinding, WindowsNameStandsForTheSetting) {
  SetImageLibraryFile(QV_FAKE_IMAGE_FILE);
  // The Windows file name loads whatever file the setting names, here the complete fake.
  LoadImageLibrary("qvImg.dll");
  EXPECT_EQ(ImageLoadState, kImageLoaded);
  // Any other name is loaded as given; loading again replaces the earlier library.
  LoadImageLibrary(QV_FAKE_IMAGE_PARTIAL_FILE);
  EXPECT_EQ(ImageLoadState, kImageEntryMissing);
  UnloadImageLibrary();
  EXPECT_EQ(ImageLoadState, kImageNotLoaded);
  EXPECT_EQ(ResolveEntry("FreeImage_SetOutputMessage"), nullptr);
}

TEST_F(ImageBinding, RealLibraryReportsToTheThreadItRunsOn) {
  Start("libfreeimage.so.3");
  ASSERT_EQ(ImageLoadState, kImageLoaded) << "libfreeimage3 is installed by tools/install-deps.sh";
  using TOutputMessageProc = void (*)(int, const char*, ...);
  auto output = Entry<TOutputMessageProc>(ImageLibraryHandle, "FreeImage_OutputMessageProc");
  ASSERT_NE(output, nullptr);
  // The real library formats its printf-style arguments before the callback stores them: "message
  // %d" with 7 becomes "message 7".
  EXPECT_EQ(ReportOnAnotherThread([&] { output(0, "message %d", 7); }), "message 7");
  EXPECT_EQ(LastImageMessage(), "");
  output(0, "here");
  EXPECT_EQ(LastImageMessage(), "here");
}

}  // namespace
}  // namespace qv
