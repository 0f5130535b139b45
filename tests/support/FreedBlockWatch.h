// Counts the blocks freed while a body runs that still hold a secret, by replacing the global
// allocation functions of the test program that calls it: a copy of a key or password that is freed
// without being overwritten shows up here.
#pragma once

#include <functional>
#include <string_view>

namespace qvtest {

// Runs Body and gives the number of blocks freed meanwhile (through operator delete) whose bytes
// still hold Secret.
int FreedBlocksHolding(std::string_view Secret, const std::function<void()>& Body);

}  // namespace qvtest
