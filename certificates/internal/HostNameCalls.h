// The two platform calls behind the host-name lookup, replaceable by tests so that both
// failures and odd names can be shown without changing the machine.
#pragma once

#include <cstddef>

namespace vx::certificates::internal {

struct HostNameCalls {
  // Fills `buffer` (`size` bytes) with the host name; 0 on success (gethostname).
  int (*get_host_name)(char* buffer, std::size_t size);
  // Fills `buffer` with the computer name; false when there is none or it does not fit in
  // `size` bytes with its terminator (uname's node name).
  bool (*get_computer_name)(char* buffer, std::size_t size);
};

// The calls in use: the platform's unless a test replaced them.
const HostNameCalls& GetHostNameCalls() noexcept;

// Replaces the calls until the next call; null restores the platform's. `calls` must outlive
// its use. Not for concurrent use with a lookup.
void SetHostNameCallsForTesting(const HostNameCalls* calls) noexcept;

}  // namespace vx::certificates::internal
