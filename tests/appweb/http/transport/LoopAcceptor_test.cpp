// A loop's descriptor of a listening socket, driven by a test that runs the loop: each wait
// ends with the connections queued then, however they came, and accepting never blocks.
#include "appweb/http/internal/transport/LoopAcceptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace appweb {
namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking listening socket on a free loopback port, as the engine's endpoints bind them.
std::unique_ptr<ListeningSocket> Listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  return std::make_unique<ListeningSocket>(fd, boost::asio::ip::tcp::v4());
}

int Connect(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class LoopAcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listening_ = Listen();
    boost::system::error_code ec;
    acceptor_ = LoopAcceptor::Open(loop_, *listening_, ec);
    ASSERT_TRUE(acceptor_) << ec.message();
  }
  void TearDown() override {
    for (int fd : clients_) ::close(fd);
  }

  void ConnectClients(int count) {
    for (int i = 0; i < count; ++i) clients_.push_back(Connect(listening_->port()));
  }

  // Starts a wait; `beforeRun` runs once it is queued. Then runs the loop until the wait ends
  // and accepts until accept4 fails, which must be for want of connections (EAGAIN), at once.
  // Returns how many were taken.
  int WaitAndDrain(const std::function<void()>& beforeRun = {}) {
    int taken = 0;
    bool ended = false;
    acceptor_->Wait([&](const boost::system::error_code& ec) {
      EXPECT_FALSE(ec) << ec.message();
      ended = true;
      for (;;) {
        int error = 0;
        boost::asio::ip::tcp::endpoint peer;
        const int fd = acceptor_->AcceptOne(error, peer);
        if (fd < 0) {
          EXPECT_EQ(error, EAGAIN);
          return;
        }
        EXPECT_TRUE(peer.address().is_loopback());
        ::close(fd);
        ++taken;
      }
    });
    if (beforeRun) beforeRun();
    // The last wait's end left the loop without work, which stops it.
    loop_.restart();
    while (!ended) loop_.run_one();
    return taken;
  }

  boost::asio::io_context loop_;
  std::unique_ptr<ListeningSocket> listening_;
  std::unique_ptr<LoopAcceptor> acceptor_;
  std::vector<int> clients_;
};

TEST_F(LoopAcceptorTest, ItsDescriptorNeverBlocks) {
  // The flag is the socket's, shared by every descriptor of it: a blocking accept4 would stop
  // the loop whenever another loop took the connection it was woken for.
  ASSERT_NE(::fcntl(listening_->descriptor(), F_GETFL) & O_NONBLOCK, 0);
  int error = 0;
  boost::asio::ip::tcp::endpoint peer;
  EXPECT_EQ(acceptor_->AcceptOne(error, peer), -1);
  EXPECT_EQ(error, EAGAIN);
}

TEST_F(LoopAcceptorTest, EachWaitEndsWithTheConnectionsQueuedHoweverTheyCame) {
  // A wait may end with nothing to take (the loop was told of a connection another loop
  // took), so the waits go on until every connection is taken; none is ever left behind.
  for (int queued : {1, 3}) {
    SCOPED_TRACE(queued);
    ConnectClients(queued);  // queued before the wait started
    int taken = 0;
    while (taken < queued) taken += WaitAndDrain();
    EXPECT_EQ(taken, queued);

    taken = WaitAndDrain([&] { ConnectClients(queued); });  // made while it waits
    while (taken < queued) taken += WaitAndDrain();
    EXPECT_EQ(taken, queued);
  }
}

}  // namespace
}  // namespace appweb
