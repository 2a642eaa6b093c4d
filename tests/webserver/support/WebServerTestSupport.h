#pragma once
// Helpers shared by the web server tests: temporary folders and files, a tiny blocking HTTP
// client, sockets that hold ports or requests open, a throwaway certificate, and a scripted
// Service Locator. Everything talks to 127.0.0.1 only.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vx::webserver::testing {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, std::string_view text);
// The file's contents; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void MakeDirectory(const std::string& path);

// Polls condition every few milliseconds until it holds or timeoutMs passes.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

struct HttpReply {
  int status = 0;  // 0: no connection or no parsable reply
  std::string head;
  std::string body;
};

// Sends `request` as it stands to 127.0.0.1:port and reads until the server closes (5 s limit).
HttpReply HttpExchange(uint16_t port, std::string_view request);
// One HTTP/1.0 GET of `target`.
HttpReply HttpGet(uint16_t port, std::string_view target);

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port, held until destruction.
class ListeningSocket {
 public:
  ListeningSocket();
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port that was free a moment ago (bound and released again).
uint16_t UnusedPort();

// A client connection that sends `bytes` and then keeps the connection open without reading.
class HeldConnection {
 public:
  HeldConnection(uint16_t port, std::string_view bytes);
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  bool connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes a self-signed certificate and its key (PEM) with the openssl command.
bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath);

// A stand-in Service Locator on a kernel-chosen port: records the request line of every
// connection and answers the n-th request with replies[n] (the last reply repeats), then
// closes the connection.
class FakeServiceLocator {
 public:
  explicit FakeServiceLocator(std::vector<std::string> replies);
  ~FakeServiceLocator();
  FakeServiceLocator(const FakeServiceLocator&) = delete;
  FakeServiceLocator& operator=(const FakeServiceLocator&) = delete;
  uint16_t port() const { return listener_.port(); }
  std::vector<std::string> Requests() const;

 private:
  void Serve();

  ListeningSocket listener_;
  std::vector<std::string> replies_;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vx::webserver::testing
