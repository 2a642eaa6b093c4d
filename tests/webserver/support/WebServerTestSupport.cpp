/*
 * Runs real sockets, files and processes for web server tests. Client calls go through
 * ConnectLoopback and SendAll: HttpGet builds a request for HttpExchange, which reads to the end
 * of the stream and splits the reply, while HeldConnection stops after sending. FakeServiceLocator
 * serves one connection at a time on its own thread; that thread shares requests_ with the test
 * under mutex_ and ends when the destructor writes to a pipe.
 */
#include "tests/webserver/support/WebServerTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vx::webserver::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect, because on Linux the send timeout bounds connect as well; a peer that
  // stays silent makes recv fail after 5 s instead of hanging the test.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the rest goes round again; MSG_NOSIGNAL turns a
    // closed peer into a false result rather than a SIGPIPE that ends the test process.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/webserver-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void MakeDirectory(const std::string& path) {
  std::filesystem::create_directories(path);
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    // Tested only after condition has failed, so condition runs at least once, even with a timeout
    // of 0.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

HttpReply HttpGet(uint16_t port, std::string_view target) {
  // HTTP/1.0 without keep-alive has the server close after its reply, which is what ends the read
  // loop in HttpExchange.
  return HttpExchange(port, "GET " + std::string(target) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpReply HttpExchange(uint16_t port, std::string_view request) {
  HttpReply reply;
  int fd = ConnectLoopback(port);
  if (fd < 0) return reply;
  std::string received;
  if (SendAll(fd, request)) {
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, got);
  }
  close(fd);
  size_t headEnd = received.find("\r\n\r\n");
  if (received.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return reply;
  // For "HTTP/1.1 200 OK" the first space is at index 8, so atoi starts at index 9 and stops after
  // 200.
  reply.status = std::atoi(received.c_str() + received.find(' ') + 1);
  reply.head = received.substr(0, headEnd);
  reply.body = received.substr(headEnd + 4);
  return reply;
}

ListeningSocket::ListeningSocket() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 asks the kernel to choose; getsockname then overwrites address with the port it picked.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) close(fd_);
}

uint16_t UnusedPort() {
  return ListeningSocket().port();
}

HeldConnection::HeldConnection(uint16_t port, std::string_view bytes) {
  fd_ = ConnectLoopback(port);
  if (fd_ >= 0 && !SendAll(fd_, bytes)) {
    close(fd_);
    // Makes connected() report the failure and keeps the destructor from closing the descriptor
    // twice.
    fd_ = -1;
  }
}

HeldConnection::~HeldConnection() {
  if (fd_ >= 0) close(fd_);
}

bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath) {
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -keyout '" +
      keyPath + "' -out '" + certificatePath + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

FakeServiceLocator::FakeServiceLocator(std::vector<std::string> replies)
    : replies_(std::move(replies)) {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since Serve uses the pipe and the other members at once.
  thread_ = std::thread([this] { Serve(); });
}

FakeServiceLocator::~FakeServiceLocator() {
  char stop = 1;
  (void)!write(stopPipe_[1], &stop, 1);
  // Joined before the pipe is closed, since Serve still polls it; listener_ closes later still, as
  // a member.
  thread_.join();
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::vector<std::string> FakeServiceLocator::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

void FakeServiceLocator::Serve() {
  while (true) {
    pollfd waits[2] = {{listener_.fd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN)) return;
    int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buffer[512];
    ssize_t got;
    while (request.find("\r\n\r\n") == std::string::npos &&
           (got = recv(client, buffer, sizeof buffer, 0)) > 0) {
      request.append(buffer, got);
    }
    size_t index;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      index = requests_.size();
      // Recorded before the reply goes out, so a test that has its reply finds the request in
      // Requests(). Without a line end the whole text is kept, even when empty.
      requests_.push_back(request.substr(0, request.find("\r\n")));
    }
    // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1; with none, the connection just
    // closes.
    if (!replies_.empty()) SendAll(client, replies_[std::min(index, replies_.size() - 1)]);
    close(client);
  }
}

}  // namespace vx::webserver::testing
