#pragma once

// Runs the real servicelocatord for a test: started on a kernel-chosen port (unless the
// arguments say otherwise), its first line of output read as the port, its log captured.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ServicelocatordProcess {
 public:
  // Starts the program with `arguments` (default: "--port 0") and waits for its port line.
  // Throws std::runtime_error when it does not come up within a few seconds.
  explicit ServicelocatordProcess(std::vector<std::string> arguments = {"--port", "0"});
  ~ServicelocatordProcess();
  ServicelocatordProcess(const ServicelocatordProcess&) = delete;
  ServicelocatordProcess& operator=(const ServicelocatordProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Sends `signal` and waits for the exit; returns the wait status.
  int Stop(int signal);

  // Everything the program wrote to standard error so far.
  std::string Log() const;

  // The path of the program under test.
  static const char* Program();

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string logPath_;
};

// One exchange with a server on 127.0.0.1:`port`: sends `request` and returns
// everything received until the server closes (empty on failure or after `limitMs`).
std::string Exchange(std::uint16_t port, const std::string& request, int limitMs = 5000);

// A raw connection to 127.0.0.1:`port`, held open by the test; a receive buffer size other than
// 0 is set before connecting, which keeps the kernel from taking much on the test's behalf.
class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port, int receiveBufferBytes = 0);
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::string& bytes);
  // Everything until the server closes, or what came within `limitMs` of the last byte.
  std::string ReadAll(int limitMs);
  // Up to `count` bytes, waiting at most `limitMs` for the first; empty once the server closed.
  std::string ReadSome(std::size_t count, int limitMs);
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};
