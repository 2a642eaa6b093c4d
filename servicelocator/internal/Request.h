#pragma once

// The two Service Locator requests and the value stored by a publish.

#include <cstddef>
#include <cstdint>

#include "servicelocator/internal/Escape.h"

namespace vx::servicelocator {

// The stored value never reaches this size (the longest, for port 65535, is 141 bytes).
inline constexpr std::size_t kPublishedValueSize = 256;

// Writes into `value` the HTTP/1.0 response, in the Service Locator's name, whose body is
// "Mapping=<port>\r\n". Returns its length.
std::size_t FormatPublishedValue(std::uint16_t port, char (&value)[kPublishedValueSize]);

// "GET publish?<escaped name>=<escaped value> HTTP/1.0\r\n\r\n", or null when an allocation
// fails. `name` has already lost its leading slash.
MallocText BuildPublishRequest(const char* name, std::uint16_t port);

// "GET deletetree?<escaped name> HTTP/1.0\r\n\r\n", or null when an allocation fails.
MallocText BuildDeleteTreeRequest(const char* name);

// `name` without one leading '/'.
const char* DropLeadingSlash(const char* name);

}  // namespace vx::servicelocator
