/*
 * Reads a file body piece by piece into the write's chunk, behind any head bytes, keeping the file
 * position in `write` between calls.
 */
#include "appweb/http/internal/transport/ResponseWriter.h"

#include <unistd.h>

namespace appweb::http::writer {

size_t ReadPiece(ResponseWrite& write, size_t lead) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(write.fileRemaining, PieceRoom(lead)));
  if (write.chunk.size() < lead + want) write.chunk = Buffer(lead + want);
  if (lead > 0) std::memcpy(write.chunk.data(), write.head->data(), lead);
  ssize_t n = ::pread(write.response->file.get(), write.chunk.data() + lead, want,
                      static_cast<off_t>(write.fileOffset));
  if (n <= 0) return 0;
  // A short read advances by n, not want, so the next piece starts at the first unread byte.
  write.fileOffset += static_cast<uint64_t>(n);
  write.fileRemaining -= static_cast<uint64_t>(n);
  return static_cast<size_t>(n);
}

}  // namespace appweb::http::writer
