// Counts the blocks freed while a body runs that still hold a secret: a copy of a key or password
// that is freed without being overwritten shows up here. It watches the releases of the process
// heap, through which the operator delete of the test program, of the platform library and of every
// module it loads frees its blocks.
#pragma once

#include <functional>
#include <string_view>

namespace qvtest {

// Runs Body and gives the number of blocks freed meanwhile (through operator delete or the memory
// manager) whose bytes still hold Secret.
int FreedBlocksHolding(std::string_view Secret, const std::function<void()>& Body);

}  // namespace qvtest
