#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/servicelocator/ServicelocatordProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// A raw connection held open by the test.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the server closes, or what came within `limitMs`.
  std::string ReadAll(int limitMs) {
    std::string data;
    char chunk[4096];
    pollfd fd{fd_, POLLIN, 0};
    while (poll(&fd, 1, limitMs) > 0) {
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return data;
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string Publish(std::uint16_t port, const std::string& escapedName,
                    const std::string& escapedValue) {
  return Exchange(port, "GET publish?" + escapedName + "=" + escapedValue + " HTTP/1.0\r\n\r\n");
}

int RunProgram(const std::string& arguments) {
  const std::string command =
      std::string(ServicelocatordProcess::Program()) + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(Servicelocatord, CommandLine) {
  EXPECT_EQ(RunProgram("--help"), 0);
  for (const char* bad : {"--port 70000", "--port x", "--port", "--bogus 1", "--client-timeout 0",
                          "--listen not-an-address --port 0"}) {
    const int status = RunProgram(bad);
    ASSERT_TRUE(WIFEXITED(status)) << bad;
    EXPECT_NE(WEXITSTATUS(status), 0) << bad;
  }
}

TEST(Servicelocatord, ServesLogsAndStopsCleanlyOnSignals) {
  for (const int signal : {SIGTERM, SIGINT}) {
    ServicelocatordProcess service;
    EXPECT_EQ(Publish(service.port(), "s%2Fhttp", "v1").rfind("HTTP/1.0 200 ", 0), 0u);
    EXPECT_EQ(Exchange(service.port(), "GET /s/http HTTP/1.0\r\n\r\n"), "v1");
    EXPECT_EQ(Exchange(service.port(), "GET /s/none HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 404 ", 0),
              0u);
    const int status = service.Stop(signal);
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = service.Log();
    EXPECT_NE(log.find(" 200 publish \"s/http\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 200 get \"s/http\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 404 get \"s/none\"\n"), std::string::npos) << log;
  }
}

TEST(Servicelocatord, HostileClientsAreAnsweredOrDroppedWhileOthersAreServed) {
  ServicelocatordProcess service(
      {"--port", "0", "--client-timeout", "1500", "--max-request", "1024"});
  const std::uint16_t port = service.port();
  ASSERT_EQ(Publish(port, "keep", "kept").rfind("HTTP/1.0 200 ", 0), 0u);

  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<Connection>(port));
  Connection partial(port);
  partial.Send("GET publish?never=finished");
  Connection oversize(port);
  oversize.Send("GET publish?" + std::string(4096, 'A'));
  Connection junk(port);
  junk.Send(std::string("\x16\x03\x01\x00\xFF\0\0junk\r\n\r\n", 16));
  Connection badEscape(port);
  badEscape.Send("GET publish?keep=%Zbroken HTTP/1.0\r\n\r\n");
  Connection neverReads(port);
  neverReads.Send("GET / HTTP/1.0\r\n\r\n");

  // Everyone else is served at once, hostile clients notwithstanding: well before any of them
  // reaches its time limit.
  const auto start = Clock::now();
  EXPECT_EQ(Exchange(port, "GET /keep HTTP/1.0\r\n\r\n", 2000), "kept");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));

  for (Connection* c : {&oversize, &junk, &badEscape}) {
    const std::string reply = c->ReadAll(2000);
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 ", 0), 0u) << reply;
    EXPECT_TRUE(c->closed());
  }
  for (Connection* c : {silent.front().get(), silent.back().get(), &partial}) {
    EXPECT_EQ(c->ReadAll(3000), "");
    EXPECT_TRUE(c->closed());
  }
  // The tree is intact after all of it.
  EXPECT_EQ(Exchange(port, "GET /keep HTTP/1.0\r\n\r\n"), "kept");
  EXPECT_NE(service.Log().find("dropped: time limit"), std::string::npos);
}

TEST(Servicelocatord, ManyConcurrentPublishersAllLand) {
  ServicelocatordProcess service;
  constexpr int kThreads = 16;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "c%2F" + std::to_string(t) + "%2F" + std::to_string(i);
        if (Publish(service.port(), name, std::to_string(t * 1000 + i)).rfind("HTTP/1.0 200 ", 0) !=
            0) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Exchange(service.port(), "GET /c/" + std::to_string(t) + "/7 HTTP/1.0\r\n\r\n"),
              std::to_string(t * 1000 + 7));
  }
  const std::string deleted = Exchange(service.port(), "GET deletetree?c HTTP/1.0\r\n\r\n");
  EXPECT_NE(deleted.find("Deleted " + std::to_string(kThreads * kEach)), std::string::npos);
}

}  // namespace
