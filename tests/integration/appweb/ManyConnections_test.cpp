// Ten thousand connections open at once, each served a keep-alive request, then closed: every
// one is answered, the service's list counts them all while they are open, and every
// descriptor the server used is released after they close. The clients run in a forked child,
// so that the two ends of the connections do not share one process's descriptor limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "appweb/appweb.h"
#include "appweb/runtime/internal/Runtime.h"
#include "tests/integration/appweb/EngineFixture.h"

namespace appweb::testing {
namespace {

constexpr int kConnections = 10000;
constexpr int kWaitMs = 60000;
constexpr std::string_view kRequest = "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n";
constexpr std::string_view kAnswerEnd = "\r\n\r\nhello";

int FdCount() {
  return CountEntries("/proc/self/fd");
}

// Lets this process open `count` descriptors more than it has, as far as the hard limit allows.
bool RaiseDescriptorLimit(int count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t want = static_cast<rlim_t>(FdCount() + count + 64);
  if (limit.rlim_cur >= want) return true;
  if (limit.rlim_max < want) return false;
  limit.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd poll{fd, POLLIN, 0};
  return ::poll(&poll, 1, timeoutMs) == 1;
}

// Reads until the answer to kRequest is complete; false on a close, an error or a timeout.
bool ReadAnswer(int fd) {
  char buffer[512];
  size_t have = 0;
  while (have < sizeof buffer) {
    if (!WaitReadable(fd, kWaitMs)) return false;
    ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
    std::string_view text(buffer, have);
    if (text.size() >= kAnswerEnd.size() && text.ends_with(kAnswerEnd)) {
      return text.starts_with("HTTP/1.1 200 ");
    }
  }
  return false;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The child: opens every connection and sends a request on each, reads every answer, reports
// the number answered on `report`, waits for a byte on `go`, then closes them all.
[[noreturn]] void RunClients(int port, int report, int go) {
  std::vector<int> fds;
  fds.reserve(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    int fd = Connect(port);
    if (fd < 0) break;
    fds.push_back(fd);
    if (::write(fd, kRequest.data(), kRequest.size()) != static_cast<ssize_t>(kRequest.size())) {
      break;
    }
  }
  int answered = 0;
  for (int fd : fds) answered += ReadAnswer(fd) ? 1 : 0;
  (void)!::write(report, &answered, sizeof answered);
  char byte = 0;
  if (WaitReadable(go, kWaitMs)) (void)!::read(go, &byte, 1);
  for (int fd : fds) ::close(fd);
  ::_exit(0);
}

class ManyConnectionsTest : public EngineFixture {};

TEST_F(ManyConnectionsTest, TenThousandAreServedAndEveryDescriptorIsReleased) {
  ASSERT_TRUE(RaiseDescriptorLimit(kConnections)) << "the descriptor limit is too low";
  WriteFile("docs/a.txt", "hello");
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n");
  ASSERT_NE(server, nullptr);
  // A loop makes its reactor's descriptors with its first socket: one connection per loop
  // first, so that the count below holds only what connections use.
  for (int i = 0; i < 2 * appweb::Runtime::get()->WorkerCount(); ++i) {
    int fd = Connect(Port(server));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kRequest.data(), kRequest.size()), static_cast<ssize_t>(kRequest.size()));
    EXPECT_TRUE(ReadAnswer(fd));
    ::close(fd);
  }
  for (int i = 0; i < 2000 && mprGetListLength(appweb_->http->connections) > 0; ++i) {
    mprServiceEvents(10, 0);
  }
  const int before = FdCount();
  int report[2];
  int go[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(go), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(go[1]);
    RunClients(Port(server), report[1], go[0]);
  }
  ::close(report[1]);
  ::close(go[0]);

  int answered = -1;
  if (WaitReadable(report[0], 3 * kWaitMs)) {
    ASSERT_EQ(::read(report[0], &answered, sizeof answered), static_cast<ssize_t>(sizeof answered));
  }
  EXPECT_EQ(answered, kConnections);
  EXPECT_EQ(mprGetListLength(appweb_->http->connections), kConnections);

  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(report[0]);
  ::close(go[1]);

  for (int i = 0; i < 2000 && FdCount() > before; ++i) mprServiceEvents(10, 0);
  EXPECT_EQ(FdCount(), before) << "every descriptor of the closed connections is released";
  EXPECT_EQ(mprGetListLength(appweb_->http->connections), 0);
}

}  // namespace
}  // namespace appweb::testing
