/*
 * Installs Inspect as the heap's release hook while Body runs: it searches each freed block's
 * usable bytes for the secret and counts the matches in a shared atomic.
 */
#include "tests/support/FreedBlockWatch.h"

#include <string.h>

#include <atomic>

#include "platform/PlatformHeap.h"

namespace {

std::atomic<int> gFreedWithSecret{0};
std::string_view gSecret;

void Inspect(void* Block) {
  // An empty secret matches nothing.
  if (!gSecret.empty() && memmem(Block, qv::platform::HeapUsableSize(Block), gSecret.data(), gSecret.size()))
    gFreedWithSecret.fetch_add(1);
}

}  // namespace

namespace qvtest {

int FreedBlocksHolding(std::string_view Secret, const std::function<void()>& Body) {
  gSecret = Secret;
  gFreedWithSecret = 0;
  qv::platform::WatchHeapReleases(Inspect);
  Body();
  qv::platform::WatchHeapReleases(nullptr);
  gSecret = {};
  return gFreedWithSecret;
}

}  // namespace qvtest
