/*
 * Blocks the steering signals and later collects them with sigwait, so no handler runs and the
 * caller gets each request as a plain return value. SteeringSignals supplies the set for blocking,
 * waiting and unblocking, which keeps the three in step.
 */
#include "host/SignalWaiter.h"

#include <pthread.h>
#include <signal.h>

namespace webhost {
namespace {

sigset_t SteeringSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

SignalWaiter::SignalWaiter() {
  const sigset_t set = SteeringSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWaiter::~SignalWaiter() {
  const sigset_t set = SteeringSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

HostSignal SignalWaiter::Wait() {
  const sigset_t set = SteeringSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    switch (signal) {
      case SIGHUP:
        return HostSignal::kReload;
      case SIGUSR1:
        return HostSignal::kReopenLogs;
      case SIGUSR2:
        // This continues the for loop, not the switch, so Wait keeps blocking.
        continue;
      default:
        return HostSignal::kStop;
    }
  }
}

SignalWaiter& HostSignals() {
  static SignalWaiter waiter;
  return waiter;
}

}  // namespace webhost
