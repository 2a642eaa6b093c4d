/*
 * Keeps the host-name calls in one atomic pointer that falls back to a static table, so it never
 * holds null and a lookup needs no check.
 */
#include "certificates/internal/HostNameCalls.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vx::certificates::internal {
namespace {

int PlatformHostName(char* buffer, std::size_t size) {
  return gethostname(buffer, size);
}

bool PlatformComputerName(char* buffer, std::size_t size) {
  utsname names;
  if (uname(&names) != 0) return false;
  const std::size_t length = std::strlen(names.nodename);
  // The terminator counts: an 8-character name needs 9 bytes, and with size 8 this gives false and
  // leaves buffer untouched.
  if (length + 1 > size) return false;
  std::memcpy(buffer, names.nodename, length + 1);
  return true;
}

constexpr HostNameCalls kPlatformCalls{&PlatformHostName, &PlatformComputerName};

std::atomic<const HostNameCalls*> g_calls{&kPlatformCalls};

}  // namespace

const HostNameCalls& GetHostNameCalls() noexcept {
  return *g_calls.load();
}

void SetHostNameCallsForTesting(const HostNameCalls* calls) noexcept {
  g_calls.store(calls != nullptr ? calls : &kPlatformCalls);
}

}  // namespace vx::certificates::internal
