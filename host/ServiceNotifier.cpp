#include "host/ServiceNotifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace webhost {
namespace {

// systemd pairs RELOADING=1 with the monotonic time it was sent, to tell one reload from the
// next.
std::string ReloadingMessage() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t micros =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(micros);
}

}  // namespace

bool NotifyServiceManager(ServiceState state) {
  std::string message;
  switch (state) {
    case ServiceState::kReady:
      message = "READY=1";
      break;
    case ServiceState::kReloading:
      message = ReloadingMessage();
      break;
    case ServiceState::kStopping:
      message = "STOPPING=1";
      break;
  }
  // 0: no manager listens; negative: it could not be told.
  return sd_notify(0, message.c_str()) >= 0;
}

}  // namespace webhost
