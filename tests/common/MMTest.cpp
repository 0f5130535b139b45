#include "common/UnitMM.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformHeap.h"
#include "tests/support/QvTest.h"


namespace qv {
namespace {

// Every byte of the block up to its usable size is zero from From on.
bool ZeroFrom(const void* Block, size_t From) {
  const auto* p = static_cast<const unsigned char*>(Block);
  const size_t usable = platform::HeapUsableSize(Block);
  for (size_t i = From; i < usable; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Leaves freed, dirty blocks of the given sizes behind, so that new blocks are likely to reuse them.
void DirtyTheHeap(std::initializer_list<size_t> sizes) {
  std::vector<void*> blocks;
  for (size_t size : sizes)
    for (int i = 0; i < 8; ++i) {
      void* p = std::malloc(size);
      std::memset(p, 0xA5, malloc_usable_size(p));
      blocks.push_back(p);
    }
  for (void* p : blocks) std::free(p);
}

TEST(MM, NewBlocksReadAsZero) {
  const size_t sizes[] = {0, 1, 16, 24, 100, 4096, 1 << 20};
  for (size_t size : sizes) {
    DirtyTheHeap({size, size + 8});
    void* block = HeapGetMem(static_cast<ptrdiff_t>(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_GE(platform::HeapUsableSize(block), size);
    EXPECT_TRUE(ZeroFrom(block, 0)) << size;  // the slack past the size too
    EXPECT_EQ(HeapFreeMem(block), 0);
  }
}

TEST(MM, ZeroSizeGivesUniqueBlocksAndNegativeSizesAreRefused) {
  void* a = HeapGetMem(0);
  void* b = HeapGetMem(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(HeapGetMem(-1), nullptr);
  EXPECT_EQ(HeapGetAlignedMem(-1, 64), nullptr);
  EXPECT_EQ(HeapReallocMem(a, -1), nullptr);  // a stays valid
  EXPECT_EQ(HeapFreeMem(a), 0);
  EXPECT_EQ(HeapFreeMem(b), 0);
  EXPECT_EQ(HeapFreeMem(nullptr), 0);
}

TEST(MM, GrowingKeepsThePrefixAndZeroesTheRest) {
  DirtyTheHeap({64, 72, 128});
  auto* block = static_cast<unsigned char*>(HeapGetMem(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i + 1);
  block = static_cast<unsigned char*>(HeapReallocMem(block, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i + 1);
  EXPECT_TRUE(ZeroFrom(block, 16));
  HeapFreeMem(block);
}

// Data cut off by a shrink must not come back when the block grows again.
TEST(MM, ShrinkingThenGrowingUncoversNoOldData) {
  auto* block = static_cast<unsigned char*>(HeapGetMem(200));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 200);
  block = static_cast<unsigned char*>(HeapReallocMem(block, 10));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0x5A);
  EXPECT_TRUE(ZeroFrom(block, 10));
  block = static_cast<unsigned char*>(HeapReallocMem(block, 200));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0x5A);
  EXPECT_TRUE(ZeroFrom(block, 10));
  HeapFreeMem(block);
}

// A random walk of resizes against a model of the contents; the heap is kept dirty throughout.
TEST(MM, RandomResizesMatchAModel) {
  std::mt19937 rng(103);
  std::vector<unsigned char> model;
  unsigned char* block = nullptr;
  for (int step = 0; step < 3000; ++step) {
    const size_t size = rng() % 4 == 0 ? rng() % 70000 : rng() % 300;
    DirtyTheHeap({size});
    block = static_cast<unsigned char*>(HeapReallocMem(block, static_cast<ptrdiff_t>(size)));
    ASSERT_NE(block, nullptr);
    model.resize(size, 0);
    ASSERT_EQ(std::memcmp(block, model.data(), size), 0) << "step " << step;
    ASSERT_TRUE(ZeroFrom(block, size)) << "step " << step;
    for (size_t i = 0; i < size; i += 1 + rng() % 7) block[i] = model[i] = static_cast<unsigned char>(rng() | 1);
  }
  HeapFreeMem(block);
}

TEST(MM, ReallocOfNilAllocates) {
  void* block = HeapReallocMem(nullptr, 32);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(ZeroFrom(block, 0));
  void* same = HeapReallocMem(block, 0);  // size 0 keeps a valid block
  ASSERT_NE(same, nullptr);
  HeapFreeMem(same);
}

TEST(MM, AlignedBlocks) {
  for (size_t alignment : {8, 16, 32, 64, 256, 4096}) {
    DirtyTheHeap({100, 4096});
    void* block = HeapGetAlignedMem(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
    EXPECT_TRUE(ZeroFrom(block, 0));
    std::free(block);  // an aligned block is a C library block too
  }
}

TEST(MM, RefusedRequestsGiveNilAndKeepTheOldBlock) {
  auto* block = static_cast<unsigned char*>(HeapGetMem(8));
  ASSERT_NE(block, nullptr);
  std::memset(block, 7, 8);
  platform::RefuseHeapRequests(3);
  EXPECT_EQ(HeapGetMem(8), nullptr);
  EXPECT_EQ(HeapGetAlignedMem(8, 64), nullptr);
  EXPECT_EQ(HeapReallocMem(block, 4096), nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 7);
  block = static_cast<unsigned char*>(HeapReallocMem(block, 4096));  // the refusals are used up
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 7);
  EXPECT_TRUE(ZeroFrom(block, 8));
  HeapFreeMem(block);
}

TEST(MM, TheHeapRefusesWhatItCannotHold) {
#ifdef QV_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reports a huge request instead of refusing it";
#else
  EXPECT_EQ(HeapGetMem(PTRDIFF_MAX), nullptr);
  void* block = HeapGetMem(16);
  EXPECT_EQ(HeapReallocMem(block, PTRDIFF_MAX), nullptr);
  HeapFreeMem(block);
#endif
}

TEST(MM, BlocksMoveFreelyBetweenThreads) {
  std::vector<void*> made(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 4000; i += 4) {
        made[i] = HeapGetMem(1 + i % 500);
        if (made[i]) std::memset(made[i], 1, 1 + i % 500);
      }
    });
  for (auto& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 3 - t; i < 4000; i += 4) HeapFreeMem(HeapReallocMem(made[i], 600));
    });
  for (auto& th : threads) th.join();
  for (void* p : made) EXPECT_NE(p, nullptr);
}

// --- the module's operators ---

class Operators : public ::testing::Test {
protected:
  void SetUp() override {
    module_ = dlopen(QV_MMPROBE_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    probeNew_ = reinterpret_cast<void* (*)(int, size_t, size_t, int*)>(dlsym(module_, "ProbeNew"));
    probeDelete_ = reinterpret_cast<void (*)(int, void*, size_t, size_t, int)>(dlsym(module_, "ProbeDelete"));
    probeContainers_ = reinterpret_cast<long (*)(int)>(dlsym(module_, "ProbeContainers"));
    probeNewWide_ = reinterpret_cast<void* (*)()>(dlsym(module_, "ProbeNewWide"));
    probeDeleteWide_ = reinterpret_cast<void (*)(void*)>(dlsym(module_, "ProbeDeleteWide"));
    ASSERT_TRUE(probeNew_ && probeDelete_ && probeContainers_ && probeNewWide_ && probeDeleteWide_);
  }
  void TearDown() override {
    platform::RefuseHeapRequests(0);
    if (module_) dlclose(module_);
  }

  void* module_ = nullptr;
  void* (*probeNew_)(int, size_t, size_t, int*) = nullptr;
  void (*probeDelete_)(int, void*, size_t, size_t, int) = nullptr;
  long (*probeContainers_)(int) = nullptr;
  void* (*probeNewWide_)() = nullptr;
  void (*probeDeleteWide_)(void*) = nullptr;
};

TEST_F(Operators, EveryFormAllocatesZeroedBlocksAndReleasesThem) {
  for (int form = 0; form < 8; ++form)
    for (int sized = 0; sized < 2; ++sized) {
      const size_t alignment = form >= 4 ? 128 : 16;
      DirtyTheHeap({300, 512});
      int raised = -1;
      void* block = probeNew_(form, 300, alignment, &raised);
      ASSERT_NE(block, nullptr) << form;
      EXPECT_EQ(raised, 0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << form;
      EXPECT_TRUE(ZeroFrom(block, 0)) << form;
      probeDelete_(form, block, 300, alignment, sized);
    }
}

// A refusal reaches the module's operators, so they go through the memory manager; the host's
// own operator new is the C++ library's and is not touched by the module.
TEST_F(Operators, RefusalRaisesBadAllocOrGivesNil) {
  for (int form = 0; form < 8; ++form) {
    platform::RefuseHeapRequests(1);
    int raised = -1;
    void* block = probeNew_(form, 64, form >= 4 ? 64 : 16, &raised);
    EXPECT_EQ(block, nullptr) << form;
    const bool nothrow = form == 2 || form == 3 || form == 6 || form == 7;
    EXPECT_EQ(raised, nothrow ? 0 : 1) << form;
  }
  platform::RefuseHeapRequests(1);
  auto* hostBlock = new int(5);  // not refused: the module's operators did not interpose
  delete hostBlock;
  platform::RefuseHeapRequests(0);
}

TEST_F(Operators, ContainersRunOnThem) {
  EXPECT_EQ(probeContainers_(1000), 1000 * 40 + 20 * (49 * 50 / 2));
  platform::RefuseHeapRequests(1);
  EXPECT_EQ(probeContainers_(1000), -1);
}

TEST_F(Operators, ExtendedAlignmentOfANewExpression) {
  void* wide = probeNewWide_();
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 256, 0u);
  probeDeleteWide_(wide);
}

// Blocks cross between the module's operators and the C library in both directions.
TEST_F(Operators, BlocksAreCLibraryBlocks) {
  int raised = 0;
  void* fromModule = probeNew_(0, 50, 16, &raised);
  ASSERT_NE(fromModule, nullptr);
  std::free(fromModule);
  void* fromMalloc = std::malloc(50);
  probeDelete_(0, fromMalloc, 50, 16, 1);
}

TEST_F(Operators, AreNotExportedFromTheModule) {
  for (const char* name : {"_Znwm", "_Znam", "_ZdlPv", "_ZdlPvm", "_ZnwmSt11align_val_t", "_ZdlPvSt11align_val_t"}) {
    Dl_info info{};
    void* symbol = dlsym(module_, name);
    // dlsym searches the module's dependencies too; what it finds must not lie in the module.
    if (symbol && dladdr(symbol, &info)) {
      void* self = dlsym(module_, "ProbeNew");
      Dl_info own{};
      ASSERT_TRUE(dladdr(self, &own));
      EXPECT_NE(info.dli_fbase, own.dli_fbase) << name;
    }
  }
}

// --- what the modules take from the C++ library's shared object ---

// Only entry points (and objects, such as std::nothrow, the tag a temporary buffer is asked with)
// that keep their blocks to themselves: one that made a block a module frees (a
// path that std::filesystem builds, a stream's text, a string of the older ABI) or freed a block a
// module made would pair the process's operator new with a module's operator delete. Nor does any
// module take operator new or delete from outside: each has its own.
TEST(ModuleImports, TheCxxLibraryHandsNoBlockToAModule) {
  const std::regex keepsItsBlocks(
      "__cxa_.*|__gxx_personality_v0|__dynamic_cast|__once_proxy|std::__once_call(able)?"
      "|(vtable|typeinfo) for (__cxxabiv1|std)::.*"
      "|std::__throw_.*|std::_Rb_tree_.*|std::_Hash_bytes.*|std::__detail::_Prime_rehash_policy::.*"
      "|std::(exception|bad_alloc|bad_cast|bad_function_call|bad_array_new_length|logic_error|runtime_error"
      "|length_error|out_of_range|invalid_argument|domain_error|overflow_error|range_error|system_error"
      "|filesystem::__cxx11::filesystem_error)::.*"
      "|std::nothrow|std::_V2::(generic|system)_category\\(\\)|std::chrono::.*::now\\(\\)|std::condition_variable::.*"
      "|std::thread::(_M_start_thread|join|detach|_State::~_State)\\(.*|std::terminate\\(\\)|std::get_new_handler\\(\\)"
      "|std::(to|from)_chars\\(.*"
      "|std::filesystem::(status|symlink_status)\\(.*"
      "|std::filesystem::__cxx11::directory_iterator::(directory_iterator|increment|operator\\*)\\(.*"
      "|std::filesystem::__cxx11::path::(_List::.*|_M_split_cmpts\\(\\))");
  for (const char* module : {QV_QVLOCAL_FILE, QV_QVPLATFORM_FILE, QV_QVSERVICE_FILE, QV_QVCLOCK_FILE}) {
    const auto listing = qvtest::RunShell("nm -DC --undefined-only " + qvtest::ShellQuote(module));
    ASSERT_EQ(listing.exitCode, 0) << module;
    std::istringstream lines(listing.output);
    int taken = 0;
    for (std::string line; std::getline(lines, line);) {
      const size_t version = line.find("@GLIBCXX_");
      const size_t abi = line.find("@CXXABI_");
      const size_t at = std::min(version, abi);
      if (at == std::string::npos) continue;
      const size_t name = line.find_first_not_of(' ') + 2;  // after the kind ("U", "w") and a space
      ++taken;
      EXPECT_TRUE(std::regex_match(line.substr(name, at - name), keepsItsBlocks)) << module << " takes " << line.substr(name, at - name);
    }
    EXPECT_GT(taken, 0) << module << ": " << listing.output.substr(0, 200);
  }
}

}  // namespace
}  // namespace qv
