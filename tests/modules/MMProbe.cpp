// A loadable module that links the heap-backed operators the way the engine library does; the
// memory manager's tests drive each form of operator new and delete through it.
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

// Allocates with form 0-7 (plain, array; then nothrow; then aligned; then aligned nothrow).
// Returns the block, or nullptr with *Raised = 1 when std::bad_alloc came out.
PROBE_EXPORT void* ProbeNew(int Form, std::size_t Size, std::size_t Alignment, int* Raised) {
  *Raised = 0;
  const auto align = static_cast<std::align_val_t>(Alignment);
  try {
    switch (Form) {
      case 0: return ::operator new(Size);
      case 1: return ::operator new[](Size);
      case 2: return ::operator new(Size, std::nothrow);
      case 3: return ::operator new[](Size, std::nothrow);
      case 4: return ::operator new(Size, align);
      case 5: return ::operator new[](Size, align);
      case 6: return ::operator new(Size, align, std::nothrow);
      case 7: return ::operator new[](Size, align, std::nothrow);
    }
  } catch (const std::bad_alloc&) {
    *Raised = 1;
  }
  return nullptr;
}

// Releases with the delete matching form 0-7; Sized picks the sized form where there is one.
// (Written with if and else: clang 14 at -O2 makes a conditional expression of two delete calls
// call both.)
PROBE_EXPORT void ProbeDelete(int Form, void* Block, std::size_t Size, std::size_t Alignment, int Sized) {
  const auto align = static_cast<std::align_val_t>(Alignment);
  switch (Form) {
    case 0:
      if (Sized) ::operator delete(Block, Size);
      else ::operator delete(Block);
      break;
    case 1:
      if (Sized) ::operator delete[](Block, Size);
      else ::operator delete[](Block);
      break;
    case 2: ::operator delete(Block, std::nothrow); break;
    case 3: ::operator delete[](Block, std::nothrow); break;
    case 4:
      if (Sized) ::operator delete(Block, Size, align);
      else ::operator delete(Block, align);
      break;
    case 5:
      if (Sized) ::operator delete[](Block, Size, align);
      else ::operator delete[](Block, align);
      break;
    case 6: ::operator delete(Block, align, std::nothrow); break;
    case 7: ::operator delete[](Block, align, std::nothrow); break;
  }
}

// Builds and drops containers through the module's operators: the total length of Count texts,
// or -1 when an allocation raised std::bad_alloc.
PROBE_EXPORT long ProbeContainers(int Count) {
  try {
    std::vector<std::string> texts;
    for (int i = 0; i < Count; ++i) texts.push_back(std::string(40 + i % 50, 'x'));
    long total = 0;
    for (const std::string& t : texts) total += static_cast<long>(t.size());
    return total;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// A new-expression of a type with extended alignment: its address, so alignment can be checked.
struct alignas(256) TWide {
  char Bytes[256];
};
PROBE_EXPORT void* ProbeNewWide() { return new TWide; }
PROBE_EXPORT void ProbeDeleteWide(void* Block) { delete static_cast<TWide*>(Block); }
