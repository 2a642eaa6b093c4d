#pragma once

// A stand-in Service Locator for tests: listens on 127.0.0.1 (kernel-chosen port) and plays a
// fixed script on each connection it accepts, recording what the client sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct PeerScript {
  // Read the request head (up to the blank line) before anything else.
  bool readRequest = true;
  // Sent once the request head is in (or at once without readRequest).
  std::string reply{};
  // How long to keep the connection open after the reply before closing it.
  std::chrono::milliseconds holdOpen{0};
  // While held open, send one more byte this often (0: stay quiet).
  std::chrono::milliseconds trickleEvery{0};
  // Read only this many bytes and close at once, leaving the rest unread (0: no limit).
  std::size_t closeAfterBytes = 0;
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(PeerScript script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }

  // What each accepted connection sent, in order of acceptance.
  std::vector<std::string> Received();
  int Accepted() const { return accepted_.load(); }
  // Connections the peer has closed, counted just before each close: a client that saw the
  // close always finds it counted, and one that returns while this is 0 ended on its own.
  int Closed() const { return closed_.load(); }

 private:
  void Run();
  void Serve(int connection);

  PeerScript script_;
  int listener_ = -1;
  int stop_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// The number of descriptors this process has open.
int OpenDescriptorCount();
