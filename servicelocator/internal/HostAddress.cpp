/*
 * Settles the address from the host text alone where it can, for an empty host or a dotted quad,
 * and calls the lookup function otherwise, so numeric hosts never reach a resolver.
 */
#include "servicelocator/internal/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>

namespace vx::servicelocator {

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

bool IsDottedQuad(const char* host) {
  int parts[4];
  if (std::sscanf(host, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
    return false;
  }
  for (const int part : parts) {
    // The cast makes a negative part huge, so one comparison turns away both -1 and 256.
    if (static_cast<unsigned>(part) > 255u) return false;
  }
  return true;
}

}  // namespace

bool LookUpHostName(const char* name, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // Takes ownership before the check below, so the early return frees the list too.
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  if (list->ai_addr == nullptr || list->ai_family != AF_INET) return false;
  address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  return true;
}

std::uint32_t ResolveHostAddress(const char* host, HostNameLookup lookup) {
  if (host == nullptr || *host == '\0') return ntohl(inet_addr("127.0.0.1"));
  if (IsDottedQuad(host)) return ntohl(inet_addr(host));
  std::uint32_t address = 0;
  if (!lookup(host, address)) return kUnresolvedAddress;
  return address;
}

}  // namespace vx::servicelocator
