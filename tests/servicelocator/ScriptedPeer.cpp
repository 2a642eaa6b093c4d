/*
 * Plays a scripted TCP server on a thread of its own. The constructor has the socket listening
 * before the thread starts, so a client may connect as soon as it returns. The thread takes one
 * connection at a time, records its request under a mutex, replies and holds the connection as the
 * script says. An event descriptor that is written once and not read wakes either wait for a new
 * client or hold, which lets the destructor finish early.
 */
#include "tests/servicelocator/ScriptedPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

ScriptedPeer::ScriptedPeer(PeerScript script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is 0, so bind lets the kernel choose one and getsockname writes it back
  // for `port_`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("scripted peer cannot listen");
  }
  port_ = ntohs(address.sin_port);
  stop_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  eventfd_write(stop_, 1);
  // Joined before the descriptors are closed, since the thread still polls both.
  thread_.join();
  ::close(listener_);
  ::close(stop_);
}

std::vector<std::string> ScriptedPeer::Received() {
  std::lock_guard<std::mutex> guard(mutex_);
  return received_;
}

void ScriptedPeer::Run() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++accepted_;
    Serve(connection);
    ++closed_;
    ::close(connection);
  }
}

void ScriptedPeer::Serve(int connection) {
  std::string request;
  if (script_.readRequest || script_.closeAfterBytes > 0) {
    char chunk[4096];
    const std::size_t limit = script_.closeAfterBytes;
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd fd{connection, POLLIN, 0};
      if (::poll(&fd, 1, 3000) <= 0) break;
      // Asks for no more than the limit leaves, so the rest stays unread in the socket. The loop
      // ends once the limit is reached, so the subtraction cannot wrap.
      const std::size_t want = limit > 0 ? limit - request.size() : sizeof chunk;
      const ssize_t n = ::recv(connection, chunk, want < sizeof chunk ? want : sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
      if (limit > 0 && request.size() >= limit) break;
    }
  }
  {
    // Recorded before the reply goes out, so a client that has seen the reply finds its request in
    // Received().
    std::lock_guard<std::mutex> guard(mutex_);
    received_.push_back(request);
  }
  if (script_.closeAfterBytes > 0) return;
  if (!script_.reply.empty()) {
    ::send(connection, script_.reply.data(), script_.reply.size(), MSG_NOSIGNAL);
  }
  const auto until = std::chrono::steady_clock::now() + script_.holdOpen;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto wait = script_.trickleEvery.count() > 0 && script_.trickleEvery < left
                          ? script_.trickleEvery
                          : left;
    pollfd fd{stop_, POLLIN, 0};
    // Zero means the wait ran out: time for a trickle byte, or for the loop to find nothing left.
    // Anything else is the stop event or an error and ends the hold.
    if (::poll(&fd, 1, static_cast<int>(wait.count())) != 0) break;
    if (script_.trickleEvery.count() > 0 && ::send(connection, "x", 1, MSG_NOSIGNAL) != 1) {
      break;
    }
  }
}

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..". The descriptor of the directory stream itself is counted, on each call
    // alike, so compare two results rather than trusting one as absolute.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}
