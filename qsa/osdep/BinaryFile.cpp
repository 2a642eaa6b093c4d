/*
 * Wraps one POSIX descriptor, with -1 in descriptor_ meaning closed. Open must succeed before
 * Read, Write or Seek, which otherwise return -1. Open reports failure by throwing, and both
 * transfer loops carry on after short counts and interrupted calls.
 */
#include "qsa/osdep/BinaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "qsa/Exception.h"
#include "qsa/NumericCast.h"
#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

constexpr const char* kSource = "vx/qsa/osdep/BinaryFile";

// The descriptor calls return a signed 32-bit count, so larger requests are refused.
bool FitsResult(std::uint32_t count) {
  if (count <= INT_MAX) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

BinaryFile::~BinaryFile() {
  Close();
}

void BinaryFile::Open(const vx::qsa::TaskMemWString& path, OpenMode mode) {
  if (IsOpen()) {
    errno = EINVAL;
    vx::qsa::exception::Throw(PosixError(), kSource, 239);
  }
  // Converted before the open call, so a failing conversion throws while no descriptor exists yet.
  const vx::qsa::TaskMemString narrow(path);
  int flags = O_RDWR | O_CLOEXEC;
  if (mode == OpenMode::kCreateTruncateReadWrite) flags |= O_CREAT | O_TRUNC;
  const int descriptor = ::open(narrow.Data(), flags, 0666);
  if (descriptor < 0) vx::qsa::exception::Throw(PosixError(), kSource, 239);
  descriptor_ = descriptor;
}

void BinaryFile::Close() noexcept {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    // Marks the object closed, so the destructor after an explicit Close does not close a number
    // the system may have reused.
    descriptor_ = -1;
  }
}

// Repeats the call until the count is met or the file ends: asking for 10 with 6 bytes left gets
// 6, then 0, and returns 6. An error after some bytes still returns -1.
std::int32_t BinaryFile::Read(void* buffer, std::size_t count) {
  if (!IsOpen()) return -1;
  const auto wanted = vx::qsa::NumericCast<std::uint32_t>(count);
  if (!FitsResult(wanted)) return -1;
  auto* out = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::read(descriptor_, out + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t BinaryFile::Write(const void* buffer, std::size_t count) {
  if (!IsOpen()) return -1;
  const auto wanted = vx::qsa::NumericCast<std::uint32_t>(count);
  if (!FitsResult(wanted)) return -1;
  const auto* in = static_cast<const char*>(buffer);
  std::uint32_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::write(descriptor_, in + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure, since retrying it could loop forever.
    if (n <= 0) return -1;
    done += static_cast<std::uint32_t>(n);
  }
  return static_cast<std::int32_t>(done);
}

std::int64_t BinaryFile::Seek(std::int64_t offset, int origin) {
  if (!IsOpen()) return -1;
  return ::lseek(descriptor_, static_cast<off_t>(offset), origin);
}

}  // namespace vx::qsa::osdep
