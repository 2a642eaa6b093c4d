#include "appweb/http/internal/transport/Http2Memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

}  // namespace

Http2Memory::Http2Memory()
    : hooks_{this, &Http2Memory::Allocate, &Http2Memory::Free, &Http2Memory::AllocateZeroed,
             &Http2Memory::Reallocate} {}

void Http2Memory::SessionMade() {
  made_ = true;
}

void Http2Memory::Rest() {
  for (const Block& block : blocks_) {
    // A refusal only leaves the pages where they are.
    if (block.address == frameBuffer_ || OnlyZeros(block.address, block.size)) {
      ::madvise(block.address, block.size, MADV_DONTNEED);
    }
  }
}

void* Http2Memory::Get(size_t size) {
  if (size < PageSize()) return std::malloc(size);
  const size_t pages = WholePages(size);
  void* p = std::aligned_alloc(PageSize(), pages);
  if (p == nullptr) return nullptr;
  blocks_.push_back({p, pages});
  if (!made_ && size >= kFrameSize && frameBuffer_ == nullptr) frameBuffer_ = p;
  return p;
}

void Http2Memory::Release(void* p) {
  if (Block* block = Find(p)) {
    if (p == frameBuffer_) frameBuffer_ = nullptr;
    *block = blocks_.back();
    blocks_.pop_back();
  }
  std::free(p);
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
