// Whether a store file is there to be used: a regular file that can be opened for reading.
#pragma once

namespace vx::certificates::internal {

// True when `path` names a regular file (after symlinks) that opens for reading. A folder, a
// device or a FIFO of that name gives false, without blocking.
bool IsReadableRegularFile(const char* path) noexcept;

}  // namespace vx::certificates::internal
