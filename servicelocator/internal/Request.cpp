/*
 * Builds the request texts by escaping the variable parts, allocating their length plus a fixed
 * allowance, and formatting into that buffer. A publish first renders a complete HTTP response for
 * the port and sends it, escaped, as the value. Escaping leaves no space or '=' in a name or
 * value, so the request's own separators stay unambiguous. A failed allocation returns null, and
 * the buffers already owned free themselves.
 */
#include "servicelocator/internal/Request.h"

#include <cstdio>
#include <cstdlib>

namespace vx::servicelocator {

namespace {

// Room for the fixed parts of either request and the terminator.
constexpr std::size_t kRequestOverhead = 64;

MallocText AllocateRequest(std::size_t escapedLengths) {
  // Null instead of a wrapped size. The allowance suffices: the longer fixed text, that of
  // deletetree, takes 28 bytes and the terminator one more.
  if (escapedLengths > static_cast<std::size_t>(-1) - kRequestOverhead) return nullptr;
  return MallocText(static_cast<char*>(std::malloc(escapedLengths + kRequestOverhead)));
}

}  // namespace

std::size_t FormatPublishedValue(std::uint16_t port, char (&value)[kPublishedValueSize]) {
  char body[64];
  // The body is formatted first because Content-Length needs its size: port 80 gives
  // "Mapping=80\r\n", 12 bytes.
  const int bodyLength = std::snprintf(body, sizeof body, "Mapping=%d\r\n", static_cast<int>(port));
  const int valueLength = std::snprintf(value, sizeof value,
                                        "HTTP/1.0 200 OK\r\n"
                                        "Server: Service Locator\r\n"
                                        "Pragma: no-cache\r\n"
                                        "Connection: Close\r\n"
                                        "Content-Length: %d\r\n"
                                        "Content-Type: text/html\r\n"
                                        "\r\n"
                                        "%s",
                                        bodyLength, body);
  return static_cast<std::size_t>(valueLength);
}

MallocText BuildPublishRequest(const char* name, std::uint16_t port) {
  char value[kPublishedValueSize];
  FormatPublishedValue(port, value);
  std::size_t nameLength = 0;
  std::size_t valueLength = 0;
  const MallocText escapedName = EscapeText(name, nameLength);
  if (!escapedName) return nullptr;
  const MallocText escapedValue = EscapeText(value, valueLength);
  if (!escapedValue) return nullptr;
  // AllocateRequest sees just the sum, so a wrap in the addition itself has to be caught here.
  if (nameLength > static_cast<std::size_t>(-1) - valueLength) return nullptr;
  const std::size_t size = nameLength + valueLength + kRequestOverhead;
  MallocText request = AllocateRequest(nameLength + valueLength);
  if (!request) return nullptr;
  std::snprintf(request.get(), size, "GET publish?%s=%s HTTP/1.0\r\n\r\n", escapedName.get(),
                escapedValue.get());
  return request;
}

MallocText BuildDeleteTreeRequest(const char* name) {
  std::size_t nameLength = 0;
  const MallocText escapedName = EscapeText(name, nameLength);
  if (!escapedName) return nullptr;
  MallocText request = AllocateRequest(nameLength);
  if (!request) return nullptr;
  std::snprintf(request.get(), nameLength + kRequestOverhead, "GET deletetree?%s HTTP/1.0\r\n\r\n",
                escapedName.get());
  return request;
}

const char* DropLeadingSlash(const char* name) {
  return *name == '/' ? name + 1 : name;
}

}  // namespace vx::servicelocator
