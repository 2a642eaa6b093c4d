#pragma once
// The heap of one HTTP/2 session: the allocator libnghttp2 is given, which lets the session
// give memory back while its connection rests, although libnghttp2 keeps every block it made
// for the session's whole life.
//
// Two kinds of block are made page-aligned, in whole pages, so that their pages can go back to
// the kernel (MADV_DONTNEED) while the block stays allocated, and come back as zeros when next
// touched:
//   - the outbound frame buffer, the one block of a frame's size made with the session.
//     libnghttp2 serialises each frame it sends into it and hands the bytes out (they are valid
//     until its next call); once it has nothing more to send the buffer holds nothing of use.
//   - blocks of a page or more that hold only zeros when the session rests (the stream table of
//     a session with no stream is one): zeros read back the same.
//
// REQUIRES: every member runs on the session's thread.

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <vector>

namespace appweb::http {

class Http2Memory {
 public:
  Http2Memory();
  ~Http2Memory();
  Http2Memory(const Http2Memory&) = delete;
  Http2Memory& operator=(const Http2Memory&) = delete;

  // What to hand libnghttp2 when the session is made; valid while this object lives.
  nghttp2_mem* Hooks() { return &hooks_; }

  // The session is made: its frame buffer is the block of a frame's size made so far.
  void SessionMade();
  // Deletes `session`, made on this heap, keeping its whole-page blocks with their pages given
  // back, for the next session made here to take again (a session's blocks are the same each
  // time): freed to the C library instead, their pages would stay with the process.
  void DeleteSession(nghttp2_session* session);

  // A block of `size` bytes from the small blocks this thread keeps (those up to a kilobyte),
  // for the session's own objects that come and go with each stream; given back with
  // FreeSmall. Null when the heap has no memory left.
  static void* GetSmall(size_t size);
  static void FreeSmall(void* p);

  // Gives the kernel the pages of the frame buffer and of the zero-filled blocks.
  // REQUIRES: the session has nothing to send and no call into it is under way.
  void Rest();

 private:
  struct Block {
    void* address;
    size_t size;  // whole pages
  };

  static void* Allocate(size_t size, void* self);
  static void Free(void* p, void* self);
  static void* AllocateZeroed(size_t count, size_t size, void* self);
  static void* Reallocate(void* p, size_t size, void* self);

  void* Get(size_t size);
  void Release(void* p);
  // The page-aligned block at p, or null for a block of the ordinary heap.
  Block* Find(void* p);
  // A spare block of `pages` bytes (whole pages), taken out of spare_, or null.
  void* TakeSpare(size_t pages);

  nghttp2_mem hooks_;
  std::vector<Block> blocks_;  // a few: the frame buffer, the stream table, large fields
  std::vector<Block> spare_;   // those of a deleted session, kept for the next (see DeleteSession)
  bool keepBlocks_ = false;    // DeleteSession is under way
  void* frameBuffer_ = nullptr;
  bool made_ = false;
};

}  // namespace appweb::http
