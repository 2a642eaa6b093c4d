#pragma once
// Publishing a server's ports at the Service Locator and withdrawing them, by server name:
//   "VX Application Web Server", "VX System Web Server": published and withdrawn;
//   "KD Debug Web Server": published only; every other name: neither.
// Outcomes go to the runtime's log only.

#include <cstdint>

namespace vx::webserver::internal {

inline constexpr char kServiceLocatorHost[] = "127.0.0.1";

// REQUIRES: runs on a runtime thread (both). The argument is the MaServer*; the result is 0.
int32_t RegisterWithServiceLocatorWork(void* server);
int32_t UnregisterFromServiceLocatorWork(void* server);

}  // namespace vx::webserver::internal
