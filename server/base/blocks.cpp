// The caches of freed blocks behind the Json allocator and the process's
// own operator new (see base.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/sanitizers.h"
#include "server/base/base.h"

// The cache of freed blocks, one list of free blocks per size. Small blocks
// are sized by the allocator's own steps (a block of 16k - 8 bytes fills a
// chunk of 16k exactly), so a block taken from the cache is never larger than
// a fresh one would be. A thread keeps kCachedBytes of them as its own, and
// beyond that a share of kSharedBytes that all threads draw on together, so a
// thread reading a document with tens of thousands of objects (a large
// statistics file) gets its lists back from the cache each time, while what
// the process keeps idle stays bounded however many threads it runs. Blocks
// freed on a thread that is ending go back to the allocator.
//
// Large blocks (a large array or object, the index of a large object) are
// rounded up to an eighth of their power of two, so that the next document of
// about the same size asks for exactly the same size again, and a thread
// keeps a few of them, at most kLargeCachedBytes, of which kLargeOwnBytes
// are its own and the rest drawn on the shared share. Without them, every large
// block freed (64 KiB and more) or asked for (1 KiB and more) made the
// allocator merge all the small blocks freed since, the strings of the last
// document among them, back into its bins, and sort them out again for the
// next document.
namespace {

// malloc with operator new's contract: the new-handler is asked for room
// until it gives some or gives up, and then std::bad_alloc.
void* allocate_or_throw(size_t bytes) {
  for (;;) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

constexpr size_t kBlockStep = 16;
constexpr size_t kCachedMost = 1024 - 8;
constexpr size_t kBlockClasses = (kCachedMost + 8) / kBlockStep + 1;
constexpr size_t kCachedBytes = size_t{1} << 20;
constexpr size_t kSharedBytes = size_t{16} << 20;
constexpr size_t kLargeKept = 8;
constexpr size_t kLargeCachedBytes = size_t{4} << 20;
constexpr size_t kLargeOwnBytes = size_t{1} << 20;

struct FreeBlock {
  FreeBlock* next;
};

struct LargeBlock {
  void* block;
  size_t bytes;
};

// The bytes all threads keep beyond their own kCachedBytes.
std::atomic<size_t> g_shared_bytes{0};

struct BlockCache {
  FreeBlock* heads[kBlockClasses] = {};
  uint32_t counts[kBlockClasses] = {};
  size_t bytes = 0;
  // The part of bytes drawn from the shared share: bytes - kCachedBytes.
  size_t shared = 0;
  // Accounts for bytes having changed by `grow` (or shrunk by -grow): false,
  // and nothing changed, when the shared share has no room for it.
  bool account(ptrdiff_t grow);
  // Oldest first.
  LargeBlock large[kLargeKept] = {};
  size_t large_count = 0;
  size_t large_bytes = 0;
  // The part of large_bytes drawn from the shared share.
  size_t large_shared = 0;
  // Accounts for large_bytes becoming `after`: false, and nothing changed,
  // when the shared share has no room for it.
  bool account_large(size_t after);
  ~BlockCache();
  // Gives the blocks of size class k back to the allocator.
  void release(size_t k);
  // Gives the oldest large block back to the allocator.
  void release_oldest_large();
};

// Set once the thread's cache is destroyed: values freed after it (by other
// thread-local or static destructors) go straight to the allocator.
thread_local bool t_blocks_closed = false;
thread_local BlockCache t_blocks;

inline size_t block_class(size_t bytes) { return (bytes + 8 + kBlockStep - 1) / kBlockStep; }

// The size a large block of at least `bytes` is given: the next multiple of
// an eighth of the power of two below it.
inline size_t large_block_size(size_t bytes) {
  const int top = 63 - __builtin_clzll(bytes);
  const size_t step = size_t{1} << (top - 3);
  return (bytes + step - 1) & ~(step - 1);
}

// Moves what `part` draws on the shared share to `wanted`: false, and
// nothing changed, when the share has no room for it.
bool draw_on_share(size_t& part, size_t wanted) {
  if (wanted > part) {
    const size_t more = wanted - part;
    if (g_shared_bytes.fetch_add(more, std::memory_order_relaxed) + more > kSharedBytes) {
      g_shared_bytes.fetch_sub(more, std::memory_order_relaxed);
      return false;
    }
  } else if (wanted < part) {
    g_shared_bytes.fetch_sub(part - wanted, std::memory_order_relaxed);
  }
  part = wanted;
  return true;
}

bool BlockCache::account(ptrdiff_t grow) {
  const size_t after = bytes + static_cast<size_t>(grow);
  if (!draw_on_share(shared, after > kCachedBytes ? after - kCachedBytes : 0)) return false;
  bytes = after;
  return true;
}

void BlockCache::release(size_t k) {
  while (FreeBlock* b = heads[k]) {
    heads[k] = b->next;
    std::free(b);
  }
  account(-static_cast<ptrdiff_t>(counts[k] * k * kBlockStep));
  counts[k] = 0;
}

bool BlockCache::account_large(size_t after) {
  if (!draw_on_share(large_shared, after > kLargeOwnBytes ? after - kLargeOwnBytes : 0)) return false;
  large_bytes = after;
  return true;
}

void BlockCache::release_oldest_large() {
  std::free(large[0].block);
  account_large(large_bytes - large[0].bytes);
  --large_count;
  std::memmove(large, large + 1, large_count * sizeof(LargeBlock));
}

BlockCache::~BlockCache() {
  t_blocks_closed = true;
  for (size_t k = 0; k < kBlockClasses; ++k) release(k);
  while (large_count != 0) release_oldest_large();
}

// The four below are left unused under AddressSanitizer (see json_block).
[[maybe_unused]] void* large_block(size_t bytes) {
  const size_t size = large_block_size(bytes);
  if (!t_blocks_closed && size <= kLargeCachedBytes) {
    BlockCache& cache = t_blocks;
    for (size_t i = cache.large_count; i-- > 0;) {
      if (cache.large[i].bytes != size) continue;
      void* block = cache.large[i].block;
      cache.account_large(cache.large_bytes - size);
      --cache.large_count;
      std::memmove(cache.large + i, cache.large + i + 1, (cache.large_count - i) * sizeof(LargeBlock));
      return block;
    }
  }
  return allocate_or_throw(size);
}

[[maybe_unused]] void free_large_block(void* block, size_t bytes) noexcept {
  const size_t size = large_block_size(bytes);
  if (t_blocks_closed || size > kLargeCachedBytes) return std::free(block);
  BlockCache& cache = t_blocks;
  while (cache.large_count != 0 && (cache.large_count == kLargeKept || cache.large_bytes + size > kLargeCachedBytes))
    cache.release_oldest_large();
  while (!cache.account_large(cache.large_bytes + size)) {
    if (cache.large_count == 0) return std::free(block);
    cache.release_oldest_large();
  }
  cache.large[cache.large_count++] = {block, size};
}


// A block for `bytes` (at most kCachedMost) from the thread's cache, or a
// fresh one of its whole class. The next block of the class is fetched into
// the processor's cache on the way: the lists run through the blocks
// themselves, and taking blocks one after the other otherwise waited on each
// block's link in turn.
[[maybe_unused]] void* small_block(size_t bytes) {
  // Always the whole step: another thread's cache may hand the block out
  // again for any block of its class.
  const size_t k = block_class(bytes);
  if (t_blocks_closed) return allocate_or_throw(k * kBlockStep - 8);
  BlockCache& cache = t_blocks;
  if (FreeBlock* b = cache.heads[k]) {
    cache.heads[k] = b->next;
    __builtin_prefetch(b->next);
    --cache.counts[k];
    if (cache.shared == 0) cache.bytes -= k * kBlockStep;
    else cache.account(-static_cast<ptrdiff_t>(k * kBlockStep));
    return b;
  }
  return allocate_or_throw(k * kBlockStep - 8);
}

[[maybe_unused]] void free_small_block(void* block, size_t bytes) noexcept {
  if (t_blocks_closed) return std::free(block);
  const size_t k = block_class(bytes);
  BlockCache& cache = t_blocks;
  const ptrdiff_t size = static_cast<ptrdiff_t>(k * kBlockStep);
  if (cache.bytes + k * kBlockStep <= kCachedBytes) {
    cache.bytes += k * kBlockStep;
  } else if (!cache.account(size)) {
    // Full. Blocks of other sizes are given back, so those of a document
    // read once (a large state file at start) do not keep the cache from the
    // sizes used every time; full of this size, the block goes back itself.
    if (cache.bytes == cache.counts[k] * k * kBlockStep) return std::free(block);
    for (size_t c = 1; c < kBlockClasses; ++c)
      if (c != k) cache.release(c);
    if (!cache.account(size)) return std::free(block);
  }
  FreeBlock* b = static_cast<FreeBlock*>(block);
  b->next = cache.heads[k];
  cache.heads[k] = b;
  ++cache.counts[k];
}

}  // namespace

// Under AddressSanitizer every block is the allocator's own, of exactly the
// size asked: a block handed out again from the cache, or rounded up to its
// class, would hide a read past the end or after the free from it.
#if defined(ZOLVA_ASAN)
void* json_block(size_t bytes) { return allocate_or_throw(bytes); }

void json_free_block(void* block, size_t) noexcept { std::free(block); }
#else
void* json_block(size_t bytes) { return bytes > kCachedMost ? large_block(bytes) : small_block(bytes); }

void json_free_block(void* block, size_t bytes) noexcept {
  if (bytes > kCachedMost) return free_large_block(block, bytes);
  free_small_block(block, bytes);
}
#endif

// The process's own operator new and sized delete: every small block a
// std::string, a vector or a node asks for comes from the same caches. A
// document's strings longer than the inline room (paths, long keys) were a
// third of the time spent reading and freeing it, most of it the allocator
// following its lists of freed blocks from one block to the next. Blocks
// are the allocator's own, so an unsized delete, and everything else that
// frees them, still gives them straight back to it. Under the sanitizers,
// which keep their own watch over every block, the allocator's operators
// stay.
#if !defined(ZOLVA_ASAN) && !defined(ZOLVA_TSAN)
void* operator new(size_t bytes) {
  return bytes > kCachedMost ? allocate_or_throw(bytes) : small_block(bytes);
}

void operator delete(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes > kCachedMost) return std::free(block);
  free_small_block(block, bytes);
}

// What the library's own does, said here so the pair is complete.
void operator delete(void* block) noexcept { std::free(block); }
#endif
