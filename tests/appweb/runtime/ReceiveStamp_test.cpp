#include "appweb/runtime/internal/ReceiveStamp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace appweb {
namespace {

// A loopback connection: the client's end and the end accepted from a listener that takes
// receive stamps when asked to.
class Connected {
 public:
  explicit Connected(bool stamps) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* where = reinterpret_cast<sockaddr*>(&address);
    if (stamps) {
      EXPECT_TRUE(EnableReceiveStamps(listener_));
    }
    EXPECT_EQ(::bind(listener_, where, length), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, where, &length), 0);
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client_, where, length), 0);
    server_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    EXPECT_GE(server_, 0);
  }
  ~Connected() {
    for (int fd : {server_, client_, listener_}) ::close(fd);
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;

  void Send(const std::string& bytes) const {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Waits until the server's end is readable (one send arrives whole on loopback), then
  // reads up to `size` bytes.
  ssize_t Receive(std::string& into, size_t size, ReceiveTime& stamp) const {
    into.assign(size, '\0');
    pollfd readable{server_, POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, -1), 1);
    iovec part{into.data(), into.size()};
    return ReceiveStamped(server_, &part, 1, stamp);
  }
  int server() const { return server_; }

 private:
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
};

// When no socket of the machine asked for stamps before, the kernel starts stamping received
// packets only a moment after one does (it switches its receive path over from a work queue),
// and packets that arrive meanwhile carry none. Waits on `probe`, a connection that takes
// stamps and stays open for the test, until its packets carry them.
void AwaitStampingInTheKernel(const Connected& probe) {
  for (int i = 0; i < 5000; ++i) {
    probe.Send("x");
    ReceiveTime stamp = kNoStamp;
    std::string got;
    ASSERT_EQ(probe.Receive(got, 1, stamp), 1);
    if (stamp != kNoStamp) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the kernel never stamped a received packet";
}

TEST(ReceiveStampTest, AReadOfAnAcceptedSocketCarriesWhenItsBytesArrived) {
  const Connected probe(/*stamps=*/true);
  ASSERT_NO_FATAL_FAILURE(AwaitStampingInTheKernel(probe));
  Connected connection(/*stamps=*/true);
  const ReceiveTime before = std::chrono::system_clock::now();
  connection.Send("GET /");
  ReceiveTime stamp = kNoStamp;
  std::string got;
  ASSERT_EQ(connection.Receive(got, 5, stamp), 5);
  EXPECT_EQ(got, "GET /");
  ASSERT_NE(stamp, kNoStamp) << "the listener passes the option on to what it accepts";
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, std::chrono::system_clock::now());

  const ReceiveTime first = stamp;
  connection.Send(" HTTP/1.1");
  ASSERT_EQ(connection.Receive(got, 9, stamp), 9);
  EXPECT_GE(stamp, first) << "each read carries the stamp of the bytes it returned";
}

TEST(ReceiveStampTest, ASocketThatTakesNoStampsReportsNone) {
  Connected connection(/*stamps=*/false);
  connection.Send("abc");
  ReceiveTime stamp = std::chrono::system_clock::now();
  std::string got;
  ASSERT_EQ(connection.Receive(got, 3, stamp), 3);
  EXPECT_EQ(stamp, kNoStamp) << "bytes read with no stamp forget the stamp of earlier ones";
}

TEST(ReceiveStampTest, AReadThatFindsNothingLeavesTheStamp) {
  Connected connection(/*stamps=*/true);
  const ReceiveTime earlier = std::chrono::system_clock::now();
  ReceiveTime stamp = earlier;
  char room[8];
  iovec part{room, sizeof room};
  EXPECT_EQ(ReceiveStamped(connection.server(), &part, 1, stamp), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(stamp, earlier);
}

}  // namespace
}  // namespace appweb
