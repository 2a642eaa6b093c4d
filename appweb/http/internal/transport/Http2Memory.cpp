#include "appweb/http/internal/transport/Http2Memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace appweb::http {
namespace {

// The largest frame payload libnghttp2 sends unless told otherwise; its frame buffer holds one
// such frame and its header.
constexpr size_t kFrameSize = 16 * 1024;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

size_t WholePages(size_t size) {
  const size_t page = PageSize();
  return (size + page - 1) / page * page;
}

bool OnlyZeros(const void* p, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
}

// The C library's heap hands out chunks in 16-byte steps, each with 8 bytes of its own.
constexpr size_t kStep = 16;
constexpr size_t kChunkOverhead = 8;
constexpr size_t kSmallest = 24;  // the usable size of the smallest chunk

// The chunk size over kStep: the C library adds its overhead and rounds up to a step.
constexpr size_t ClassOf(size_t size) {
  return (std::max(size, kSmallest) + kChunkOverhead + kStep - 1) / kStep;
}
constexpr size_t ClassBytes(size_t kind) {
  return kind * kStep - kChunkOverhead;
}

// The small blocks the sessions of this thread freed, kept for the next ones: a stream, its
// queued frames and the copy of its response fields are made and freed again for every
// request, and with many streams in flight more at once than the C library's own per-thread
// cache holds, which sends the rest through its slower paths. A block's class is the C
// library's chunk size (16-byte steps): a block is made at its class's full usable size, so
// that any request of the class fits in any block of it, and its class is found again from
// malloc_usable_size when it is freed; no header is added, so a live block costs what it
// would cost without the cache.
// Set once this thread's SmallBlocks is gone: a session that ends later on the thread (while it
// exits, or while the process exits) frees to the heap. Plain data, so that it outlives every
// object of the thread.
thread_local bool smallBlocksGone = false;

class SmallBlocks {
 public:
  static constexpr size_t kLargest = 1024;     // the largest request kept
  static constexpr size_t kBytes = 64 * 1024;  // kept by one thread at most

  SmallBlocks() = default;
  SmallBlocks(const SmallBlocks&) = delete;
  SmallBlocks& operator=(const SmallBlocks&) = delete;
  ~SmallBlocks() {
    for (Free* head : heads_) {
      while (head != nullptr) std::free(std::exchange(head, head->next));
    }
    smallBlocksGone = true;
  }

  // A block for `size` bytes from this thread's blocks, or from the heap once they are gone.
  static void* Take(size_t size) {
    return smallBlocksGone ? std::malloc(size) : OfThisThread().Get(size);
  }
  // Keeps `p`, a block of the heap, among this thread's blocks, or frees it.
  static void Give(void* p) {
    if (smallBlocksGone) {
      std::free(p);
    } else {
      OfThisThread().Put(p);
    }
  }

  // A block for `size` bytes; one larger than kLargest comes from the heap as it is.
  void* Get(size_t size) {
    const size_t kind = ClassOf(size);
    if (kind >= heads_.size()) return std::malloc(size);
    if (Free* head = heads_[kind]) {
      heads_[kind] = head->next;
      kept_ -= ClassBytes(kind);
      return head;
    }
    return std::malloc(ClassBytes(kind));
  }

  // Frees `p`, a block of the C library's heap, or keeps it for a later Get.
  void Put(void* p) {
    const size_t usable = ::malloc_usable_size(p);
    const size_t kind = ClassOf(usable);
    // A block made elsewhere (by realloc) may be smaller than its class under a sanitizer's
    // allocator, which reports the size asked for.
    if (kind >= heads_.size() || usable != ClassBytes(kind) || kept_ + usable > kBytes) {
      std::free(p);
      return;
    }
    heads_[kind] = new (p) Free{heads_[kind]};
    kept_ += usable;
  }

 private:
  struct Free {
    Free* next;
  };
  static SmallBlocks& OfThisThread() {
    thread_local SmallBlocks blocks;
    return blocks;
  }

  std::array<Free*, ClassOf(kLargest) + 1> heads_{};
  size_t kept_ = 0;  // bytes
};

}  // namespace

Http2Memory::Http2Memory()
    : hooks_{this, &Http2Memory::Allocate, &Http2Memory::Free, &Http2Memory::AllocateZeroed,
             &Http2Memory::Reallocate} {}

Http2Memory::~Http2Memory() {
  for (const Block& block : spare_) std::free(block.address);
}

void Http2Memory::SessionMade() {
  made_ = true;
  // Spare blocks the new session did not take again.
  for (const Block& block : spare_) std::free(block.address);
  std::vector<Block>().swap(spare_);
}

void Http2Memory::DeleteSession(nghttp2_session* session) {
  keepBlocks_ = true;
  nghttp2_session_del(session);
  keepBlocks_ = false;
  made_ = false;
  frameBuffer_ = nullptr;
  std::vector<Block>().swap(blocks_);
}

void Http2Memory::Rest() {
  for (const Block& block : blocks_) {
    // A refusal only leaves the pages where they are.
    if (block.address == frameBuffer_ || OnlyZeros(block.address, block.size)) {
      ::madvise(block.address, block.size, MADV_DONTNEED);
    }
  }
}

void* Http2Memory::GetSmall(size_t size) {
  return SmallBlocks::Take(size);
}

void Http2Memory::FreeSmall(void* p) {
  SmallBlocks::Give(p);
}

void* Http2Memory::Get(size_t size) {
  if (size <= SmallBlocks::kLargest) return SmallBlocks::Take(size);
  if (size < PageSize()) return std::malloc(size);
  const size_t pages = WholePages(size);
  void* p = TakeSpare(pages);
  if (p == nullptr) p = std::aligned_alloc(PageSize(), pages);
  if (p == nullptr) return nullptr;
  blocks_.push_back({p, pages});
  if (!made_ && size >= kFrameSize && frameBuffer_ == nullptr) frameBuffer_ = p;
  return p;
}

void Http2Memory::Release(void* p) {
  // Only a block that starts a page can be one of the whole-page blocks.
  // (Pages are a power of two: a mask spares the division of every free.)
  if ((reinterpret_cast<uintptr_t>(p) & (PageSize() - 1)) == 0) {
    if (Block* block = Find(p)) {
      if (p == frameBuffer_) frameBuffer_ = nullptr;
      if (keepBlocks_) {
        ::madvise(block->address, block->size, MADV_DONTNEED);
        spare_.push_back(*block);
      } else {
        std::free(p);
      }
      *block = blocks_.back();
      blocks_.pop_back();
      return;
    }
  }
  SmallBlocks::Give(p);
}

void* Http2Memory::TakeSpare(size_t pages) {
  for (Block& block : spare_) {
    if (block.size != pages) continue;
    void* p = block.address;
    block = spare_.back();
    spare_.pop_back();
    return p;
  }
  return nullptr;
}

Http2Memory::Block* Http2Memory::Find(void* p) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [p](const Block& block) { return block.address == p; });
  return it != blocks_.end() ? &*it : nullptr;
}

void* Http2Memory::Allocate(size_t size, void* self) {
  return static_cast<Http2Memory*>(self)->Get(size);
}

void Http2Memory::Free(void* p, void* self) {
  if (p != nullptr) static_cast<Http2Memory*>(self)->Release(p);
}

void* Http2Memory::AllocateZeroed(size_t count, size_t size, void* self) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = static_cast<Http2Memory*>(self)->Get(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* Http2Memory::Reallocate(void* p, size_t size, void* self) {
  auto& memory = *static_cast<Http2Memory*>(self);
  if (p == nullptr) return memory.Get(size);
  Block* block = memory.Find(p);
  if (block == nullptr && size < PageSize()) return std::realloc(p, size);
  // A block that moves between the heap and whole pages, or grows in pages, is copied.
  const size_t had = block != nullptr ? block->size : ::malloc_usable_size(p);
  const bool frameBuffer = p == memory.frameBuffer_;
  void* moved = memory.Get(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, p, std::min(had, size));
  memory.Release(p);
  if (frameBuffer && size >= kFrameSize) memory.frameBuffer_ = moved;
  return moved;
}

}  // namespace appweb::http
