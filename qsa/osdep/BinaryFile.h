// BinaryFile: one file descriptor opened for reading and writing, closed on destruction.
// Reads and writes take counts that must fit 32 bits, as the descriptor calls of the Windows
// build do. An object belongs to one thread at a time (the event log uses it under its lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qsa/TaskMemString.h"

namespace vx::qsa::osdep {

class BinaryFile {
 public:
  enum class OpenMode {
    kReadWriteExisting,        // the file must exist
    kCreateTruncateReadWrite,  // made when missing (mode 0666, umask applies), else emptied
  };

  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile();

  // Throws PosixError (file vx/qsa/osdep/BinaryFile, line 239) when the file cannot be opened,
  // with errno EINVAL when this object is already open.
  void Open(const vx::qsa::TaskMemWString& path, OpenMode mode);
  void Close() noexcept;
  bool IsOpen() const noexcept { return descriptor_ >= 0; }

  // Bytes read (fewer only at the end of the file), or -1 when closed or on failure. A count
  // beyond 32 bits throws OutOfRange (vx/qsa/NumericCast, line 67).
  std::int32_t Read(void* buffer, std::size_t count);
  // All `count` bytes, or -1 when closed or on failure; the same count check.
  std::int32_t Write(const void* buffer, std::size_t count);
  // The new offset from the start, or -1. `origin` is SEEK_SET, SEEK_CUR or SEEK_END.
  std::int64_t Seek(std::int64_t offset, int origin);

 private:
  int descriptor_ = -1;
};

}  // namespace vx::qsa::osdep
