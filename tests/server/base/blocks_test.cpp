// The process's small blocks come from per-thread caches of freed blocks:
// a block handed out twice, or handed out smaller than asked, would show as
// one block's bytes written over another's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace {

// A block taken and given back as a std::allocator does: operator new and
// the sized operator delete.
struct Block {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  unsigned char fill = 0;
  Block(size_t n, unsigned char f) : bytes(static_cast<unsigned char*>(::operator new(n))), size(n), fill(f) {
    std::memset(bytes, fill, size);
  }
  Block(Block&& o) noexcept : bytes(o.bytes), size(o.size), fill(o.fill) { o.bytes = nullptr; }
  Block& operator=(Block&& o) noexcept {
    std::swap(bytes, o.bytes);
    std::swap(size, o.size);
    std::swap(fill, o.fill);
    return *this;
  }
  ~Block() {
    if (bytes) ::operator delete(bytes, size);
  }
};

Block make_block(size_t size, unsigned char fill) { return Block(size, fill); }

bool intact(const Block& b) {
  for (size_t i = 0; i < b.size; ++i)
    if (b.bytes[i] != b.fill) return false;
  return true;
}

TEST(SmallBlocks, BlocksOfEverySizeKeepTheirBytesAcrossThreads) {
  // Blocks of every size up to past the cached ones are made, some freed at
  // once and made again, and the rest handed to the next thread, which frees
  // them while making its own: every kept block must still hold its bytes.
  std::vector<Block> handed;
  int broken = 0;
  for (int t = 0; t < 4; ++t) {
    std::thread([&, t] {
      std::vector<Block> kept;
      for (int round = 0; round < 3; ++round) {
        for (size_t size = 0; size < 1100; ++size) {
          const auto fill = static_cast<unsigned char>(size * 7 + t * 31 + round);
          Block b = make_block(size + 1, fill);
          if ((size + round) % 3 == 0) kept.push_back(std::move(b));
        }
        // The last thread's blocks die here, on another thread.
        if (round == 0) handed.clear();
      }
      for (const Block& b : kept) broken += !intact(b);
      handed = std::move(kept);
    }).join();
  }
  for (const Block& b : handed) broken += !intact(b);
  EXPECT_EQ(broken, 0);
}

TEST(SmallBlocks, StringsAndVectorsGrowAndShrinkThroughTheCache) {
  // Containers grow through many sizes, freeing each old block into the
  // cache as they go; interleaved, their contents must stay their own.
  std::vector<std::string> strings(64);
  std::vector<std::vector<uint32_t>> vectors(64);
  for (int step = 0; step < 600; ++step) {
    for (size_t i = 0; i < strings.size(); ++i) {
      strings[i] += static_cast<char>('a' + (i + step) % 26);
      vectors[i].push_back(static_cast<uint32_t>(i * 1000 + step));
      if (step % 97 == 96 && i % 5 == 0) {
        strings[i].shrink_to_fit();
        vectors[i].shrink_to_fit();
      }
    }
  }
  for (size_t i = 0; i < strings.size(); ++i) {
    ASSERT_EQ(strings[i].size(), 600u);
    for (int step = 0; step < 600; ++step) {
      ASSERT_EQ(strings[i][step], static_cast<char>('a' + (i + step) % 26)) << i << " " << step;
      ASSERT_EQ(vectors[i][step], i * 1000 + step) << i << " " << step;
    }
  }
}

}  // namespace
