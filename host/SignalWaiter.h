#pragma once
// The signals that steer a running webhost: SIGINT/SIGTERM end it, SIGHUP reloads the servers,
// SIGUSR1 reopens the log files (for logrotate), SIGUSR2 is taken and ignored (so a stray one
// sent in nginx's habit does not end the process). They are blocked in every thread (construct
// this before any thread exists, so the library's threads inherit the mask) and taken
// synchronously by Wait on the main thread.

namespace webhost {

enum class HostSignal { kStop, kReload, kReopenLogs };

class SignalWaiter {
 public:
  SignalWaiter();
  ~SignalWaiter();
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  // Blocks until one of the signals that asks for something arrives.
  HostSignal Wait();
};

// The process's one waiter, made on first use.
SignalWaiter& HostSignals();

}  // namespace webhost
