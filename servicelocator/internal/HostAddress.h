#pragma once

// Turns the host text of a request into an IPv4 address.

#include <cstdint>

namespace vx::servicelocator {

// Returned for a host name that does not resolve; connecting to it fails.
inline constexpr std::uint32_t kUnresolvedAddress = 0xFFFFFFFFu;

// Looks a host name up; true with the first IPv4 address (host byte order) on success.
using HostNameLookup = bool (*)(const char* name, std::uint32_t& address);

// The system's resolver, IPv4 only.
bool LookUpHostName(const char* name, std::uint32_t& address);

// Null or empty: 127.0.0.1. Four dot-separated decimal numbers, each at most 255 taken as
// unsigned: that address, without a lookup. Anything else goes to `lookup`; a failed lookup
// gives kUnresolvedAddress. The result is in host byte order.
std::uint32_t ResolveHostAddress(const char* host, HostNameLookup lookup = LookUpHostName);

}  // namespace vx::servicelocator
