#include "appweb/http/internal/transport/Http2Memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace appweb::http {
namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
// The size libnghttp2 gives its outbound frame buffer: a frame header, a pad length and the
// largest default payload.
constexpr size_t kFrameBuffer = 9 + 1 + 16384;

// Whether any page of [p, p + size) is in memory; p must start a page.
bool Resident(void* p, size_t size) {
  std::vector<unsigned char> pages((size + kPage - 1) / kPage);
  EXPECT_EQ(mincore(p, size, pages.data()), 0) << std::strerror(errno);
  for (unsigned char page : pages) {
    if ((page & 1) != 0) return true;
  }
  return false;
}

bool Filled(const void* p, size_t size, char c) {
  return std::string(static_cast<const char*>(p), size) == std::string(size, c);
}

class Http2MemoryTest : public ::testing::Test {
 protected:
  void* Malloc(size_t size) { return hooks_->malloc(size, hooks_->mem_user_data); }
  void* Calloc(size_t count, size_t size) {
    return hooks_->calloc(count, size, hooks_->mem_user_data);
  }
  void* Realloc(void* p, size_t size) { return hooks_->realloc(p, size, hooks_->mem_user_data); }
  void Free(void* p) { hooks_->free(p, hooks_->mem_user_data); }

  Http2Memory memory_;
  nghttp2_mem* hooks_ = memory_.Hooks();
};

TEST_F(Http2MemoryTest, ARestGivesBackTheFrameBufferAndZeroFilledBlocksOnly) {
  // What a session makes when it is made, and what it makes later.
  void* frame = Realloc(nullptr, kFrameBuffer);
  void* table = Calloc(256, 16);
  void* small = Malloc(100);
  memory_.SessionMade();
  void* continuation = Malloc(kFrameBuffer);
  void* full = Malloc(2 * kPage);
  std::memset(frame, 'f', kFrameBuffer);
  std::memset(small, 's', 100);
  std::memset(continuation, 'c', kFrameBuffer);
  std::memset(full, 'x', 2 * kPage);
  for (void* p : {frame, table, continuation, full}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPage, 0u) << "blocks of a page or more are aligned";
  }

  memory_.Rest();
  EXPECT_FALSE(Resident(frame, kFrameBuffer));
  EXPECT_FALSE(Resident(table, 4096));
  // Blocks with something in them keep it.
  EXPECT_TRUE(Filled(continuation, kFrameBuffer, 'c'));
  EXPECT_TRUE(Filled(full, 2 * kPage, 'x'));
  EXPECT_TRUE(Filled(small, 100, 's'));
  // A rested block is still the session's: zeros, then what is written to it.
  EXPECT_TRUE(Filled(table, 4096, '\0'));
  std::memset(frame, 'g', kFrameBuffer);
  EXPECT_TRUE(Filled(frame, kFrameBuffer, 'g'));
  for (void* p : {frame, table, small, continuation, full}) Free(p);
}

TEST_F(Http2MemoryTest, ReallocationKeepsTheContentAcrossKinds) {
  const struct {
    size_t from;
    size_t to;
  } cases[] = {{100, 200},         {100, 2 * kPage},   {2 * kPage, 100},
               {kPage, 5 * kPage}, {5 * kPage, kPage}, {0, kPage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    void* p = c.from == 0 ? nullptr : Malloc(c.from);
    if (p != nullptr) std::memset(p, 'r', c.from);
    void* moved = Realloc(p, c.to);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(Filled(moved, std::min(c.from, c.to), 'r'));
    std::memset(moved, 'w', c.to);
    Free(moved);
  }
}

// Small blocks a session frees are kept for the next ones of the thread: a block comes back for
// any request of its size class and holds all of it (a sanitizer's allocator would report a
// block made to the size first asked and then handed out for a larger one).
TEST_F(Http2MemoryTest, AFreedSmallBlockServesTheNextRequestOfItsClass) {
  const struct {
    size_t first;
    size_t next;
  } cases[] = {{1, 24}, {24, 1}, {25, 40}, {56, 41}, {300, 312}, {1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.next));
    void* p = Malloc(c.first);
    std::memset(p, 'a', c.first);
    Free(p);
    void* again = Malloc(c.next);
    EXPECT_EQ(again, p);
    std::memset(again, 'b', c.next);
    EXPECT_TRUE(Filled(again, c.next, 'b'));
    Free(again);
  }
  // Blocks of other classes are new ones.
  void* small = Malloc(100);
  Free(small);
  void* other = Malloc(200);
  EXPECT_NE(other, small);
  Free(other);
  // The session's own objects draw on the same blocks; one larger than those kept is the heap's.
  void* object = Http2Memory::GetSmall(90);
  EXPECT_EQ(object, small);
  Http2Memory::FreeSmall(object);
  void* large = Http2Memory::GetSmall(5000);
  std::memset(large, 'l', 5000);
  Http2Memory::FreeSmall(large);
}

// A session's blocks may be freed by a thread other than the one that made them (a connection
// ends on another loop, a test's session ends on the main thread): each thread keeps its own.
TEST_F(Http2MemoryTest, BlocksFreedOnAnotherThreadStayUsable) {
  std::vector<void*> made;
  for (size_t size : {16, 100, 500, 1024}) {
    made.push_back(Malloc(size));
    std::memset(made.back(), 'm', size);
  }
  std::thread([&] {
    for (void* p : made) Free(p);
    void* p = Malloc(500);
    std::memset(p, 't', 500);
    Free(p);
  }).join();
  void* p = Malloc(100);
  std::memset(p, 'x', 100);
  Free(p);
}

// What a thread frees as it exits, after its kept blocks are gone (a session owned by an object
// of the thread that outlives them), goes back to the heap: a leak checker sees none kept, and
// nothing is kept in blocks already freed.
TEST_F(Http2MemoryTest, BlocksFreedAsTheThreadExitsGoBackToTheHeap) {
  struct FreedLate {
    std::vector<void*> blocks;
    ~FreedLate() {
      for (void* p : blocks) Http2Memory::FreeSmall(p);
      void* last = Http2Memory::GetSmall(64);
      std::memset(last, 'z', 64);
      Http2Memory::FreeSmall(last);
    }
  };
  std::thread([] {
    // Made before the thread's kept blocks, so destroyed after them.
    thread_local FreedLate late;
    for (size_t size : {32, 64, 700}) late.blocks.push_back(Http2Memory::GetSmall(size));
    Http2Memory::FreeSmall(Http2Memory::GetSmall(64));
  }).join();
}

TEST_F(Http2MemoryTest, AFrameBufferThatGrowsIsStillTheFrameBuffer) {
  void* frame = Malloc(kFrameBuffer);
  memory_.SessionMade();
  std::memset(frame, 'f', kFrameBuffer);
  frame = Realloc(frame, 2 * kFrameBuffer);
  std::memset(frame, 'f', 2 * kFrameBuffer);
  memory_.Rest();
  EXPECT_FALSE(Resident(frame, 2 * kFrameBuffer));
  Free(frame);
}

}  // namespace
}  // namespace appweb::http
