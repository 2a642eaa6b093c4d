#include "appweb/tls/internal/TlsStream.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tests/appweb/tls/MemoryHandshake.h"
#include "tests/appweb/tls/TlsTestPki.h"

namespace appweb::tls {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using testing::Ssl;

// Counts what an operation allocates through the handler's allocator.
template <class T>
struct CountingAllocator {
  using value_type = T;
  explicit CountingAllocator(int& c) : count(&c) {}
  template <class U>
  CountingAllocator(const CountingAllocator<U>& other) : count(other.count) {}
  T* allocate(size_t n) {
    ++*count;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  bool operator==(const CountingAllocator& other) const { return count == other.count; }

  int* count;
};

// A TlsStream on one end of a socket pair, and a blocking OpenSSL client on the other end
// that runs `peer` on its own thread.
class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peerFd_ = fds[1];
    timeval timeout{5, 0};
    ::setsockopt(peerFd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(peerFd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    TlsStream::Socket socket(io_);
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    socket.non_blocking(true);
    context_ = testing::BuildGoodContext();
    ASSERT_TRUE(context_);
    stream_ = std::make_unique<TlsStream>(std::move(socket), context_->native_handle());
    clientContext_.reset(SSL_CTX_new(TLS_client_method()));
    client_.reset(SSL_new(clientContext_.get()));
    SSL_set_fd(client_.get(), peerFd_);
  }

  void TearDown() override {
    if (peer_.joinable()) peer_.join();
    client_.reset();
    ::close(peerFd_);
  }

  void RunPeer(std::function<void(SSL*, int)> peer) {
    // The peer's end closes when it is done, so a server still waiting for it stops too.
    peer_ = std::thread([this, peer = std::move(peer)] {
      peer(client_.get(), peerFd_);
      ::shutdown(peerFd_, SHUT_RDWR);
    });
  }

  // Runs the server side until it has nothing left to do, then waits for the peer.
  void Run() {
    io_.restart();
    io_.run();
    peer_.join();
  }

  asio::io_context io_;
  asio::io_context::executor_type executor_ = io_.get_executor();
  std::shared_ptr<asio::ssl::context> context_;
  std::unique_ptr<TlsStream> stream_;
  testing::ClientContext clientContext_;
  Ssl client_;
  int peerFd_ = -1;
  std::thread peer_;
};

// The peer's reads, appended to `received` until it holds `size` bytes or the stream ends.
void ReadUntil(SSL* ssl, size_t size, std::string& received) {
  char buffer[16384];
  int n = 0;
  while (received.size() < size && (n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
    received.append(buffer, static_cast<size_t>(n));
  }
}

TEST_F(TlsStreamTest, HandshakesReadsWritesAndClosesWithCloseNotify) {
  const std::string big(1 << 20, 'x');  // far more than a socket pair holds: writes must wait
  std::string received;
  int endOfStream = 0;
  RunPeer([&](SSL* ssl, int) {
    char buffer[16384];
    // The ping waits for the server's go-ahead, so the server's read has to wait for it.
    if (SSL_connect(ssl) != 1 || SSL_read(ssl, buffer, 1) != 1) return;
    SSL_write(ssl, "ping", 4);
    ReadUntil(ssl, big.size(), received);
    // All read: the server closes only now, when its socket has room for the alert.
    SSL_write(ssl, "k", 1);
    int n = SSL_read(ssl, buffer, sizeof buffer);
    endOfStream = SSL_get_error(ssl, n);
  });

  int allocations = 0;
  bool onExecutor = true;
  std::string request(16, '\0');
  char ack = 0;
  ErrorCode handshake, read, write;
  stream_->async_handshake([&](const ErrorCode& handshaken) {
    handshake = handshaken;
    onExecutor = onExecutor && executor_.running_in_this_thread();
    ErrorCode ignored;
    stream_->write_some(asio::buffer(std::string_view("!")), ignored);
    stream_->async_read_some(
        asio::buffer(request),
        asio::bind_allocator(
            CountingAllocator<void>(allocations), [&](const ErrorCode& ec, size_t n) {
              read = ec;
              request.resize(n);
              onExecutor = onExecutor && executor_.running_in_this_thread();
              asio::async_write(*stream_, asio::buffer(big), [&](const ErrorCode& wrote, size_t) {
                write = wrote;
                stream_->async_read_some(asio::buffer(&ack, 1),
                                         [&](const ErrorCode&, size_t) { stream_->Close(); });
              });
            }));
  });
  Run();

  EXPECT_FALSE(handshake) << handshake.message();
  EXPECT_FALSE(read) << read.message();
  EXPECT_FALSE(write) << write.message();
  EXPECT_EQ(request, "ping");
  EXPECT_EQ(ack, 'k');
  EXPECT_TRUE(onExecutor);
  EXPECT_GT(allocations, 0) << "the read's wait takes its memory from the handler's allocator";
  EXPECT_TRUE(received == big);
  EXPECT_EQ(endOfStream, SSL_ERROR_ZERO_RETURN) << "the client sees close_notify";
}

TEST_F(TlsStreamTest, SynchronousReadsAndWritesDoNotWait) {
  std::string answer(5, '\0');
  RunPeer([&](SSL* ssl, int) {
    char go;
    if (SSL_connect(ssl) != 1 || SSL_read(ssl, &go, 1) != 1) return;
    SSL_write(ssl, "hello", 5);
    SSL_read(ssl, answer.data(), static_cast<int>(answer.size()));
  });
  ErrorCode idle, go, waited, read, write;
  size_t readBytes = 0;
  size_t written = 0;
  char buffer[16];
  stream_->async_handshake([&](const ErrorCode&) {
    // The peer sends nothing before it has the go-ahead.
    stream_->read_some(asio::buffer(buffer), idle);
    stream_->write_some(asio::buffer(std::string_view("!")), go);
    stream_->async_wait(asio::ip::tcp::socket::wait_read, [&](const ErrorCode& ec) {
      waited = ec;
      readBytes = stream_->read_some(asio::buffer(buffer), read);
      written = stream_->write_some(asio::buffer(std::string_view("world")), write);
    });
  });
  Run();
  EXPECT_EQ(idle, asio::error::would_block) << idle.message();
  EXPECT_FALSE(go) << go.message();
  EXPECT_FALSE(waited);
  EXPECT_FALSE(read) << read.message();
  EXPECT_EQ(std::string(buffer, readBytes), "hello");
  EXPECT_FALSE(write) << write.message();
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(answer, "world");
}

// The session ticket that ends the handshake is held for the answer's first write, so that
// both go out in one send.
TEST_F(TlsStreamTest, TheTicketGoesOutWithTheFirstWrite) {
  std::promise<void> answered;
  bool ticket = false;
  std::string answer(5, '\0');
  RunPeer([&](SSL* ssl, int) {
    if (SSL_connect(ssl) != 1) return;
    answered.get_future().wait();
    SSL_read(ssl, answer.data(), static_cast<int>(answer.size()));
    ticket = SSL_SESSION_has_ticket(SSL_get_session(ssl)) == 1;
  });
  ssize_t heldBack = 0;
  ErrorCode write;
  stream_->async_handshake([&](const ErrorCode&) {
    char byte;
    heldBack = ::recv(peerFd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    stream_->write_some(asio::buffer(std::string_view("hello")), write);
    answered.set_value();
    stream_->Close();
  });
  Run();
  EXPECT_EQ(heldBack, -1) << "nothing goes out between the handshake and the answer";
  EXPECT_FALSE(write) << write.message();
  EXPECT_EQ(answer, "hello");
  EXPECT_TRUE(ticket) << "the ticket came with the answer";
}

// A stream that waits for the peer first sends what it holds: the peer may wait for it (in TLS
// 1.2 the server's last flight ends the handshake).
TEST_F(TlsStreamTest, AWaitSendsWhatTheHandshakeHeld) {
  ssize_t arrived = 0;
  RunPeer([&](SSL* ssl, int fd) {
    if (SSL_connect(ssl) != 1) return;
    char byte;
    arrived = ::recv(fd, &byte, 1, MSG_PEEK);  // bounded by the socket's receive timeout
    SSL_write(ssl, "ping", 4);
  });
  std::string request(4, '\0');
  stream_->async_handshake([&](const ErrorCode&) {
    stream_->async_read_some(asio::buffer(request), [&](const ErrorCode&, size_t n) {
      request.resize(n);
      stream_->Close();
    });
  });
  Run();
  EXPECT_GT(arrived, 0) << "the ticket went out before the read waited";
  EXPECT_EQ(request, "ping");
}

// Read ahead may leave the first part of a record in OpenSSL's buffer: a wait then waits for
// the socket, not for those bytes again (which would spin until the rest arrives).
TEST_F(TlsStreamTest, APartRecordWaitsForTheSocket) {
  std::promise<void> sendRest;
  RunPeer([&](SSL* ssl, int fd) {
    if (SSL_connect(ssl) != 1) return;
    // Seal a record in memory and send it in two parts.
    BIO* memory = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl, memory);
    SSL_write(ssl, "hello", 5);
    char record[256];
    int size = BIO_read(memory, record, sizeof record);
    if (size <= 10) return;
    ::send(fd, record, 10, MSG_NOSIGNAL);
    if (sendRest.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return;
    }
    ::send(fd, record + 10, static_cast<size_t>(size - 10), MSG_NOSIGNAL);
  });
  ErrorCode part, rest;
  bool waitedTooEarly = true;
  bool restArrived = false;
  char buffer[16];
  size_t n = 0;
  stream_->async_handshake([&](const ErrorCode&) {
    stream_->async_wait(asio::ip::tcp::socket::wait_read, [&](const ErrorCode&) {
      stream_->read_some(asio::buffer(buffer), part);
      stream_->async_wait(asio::ip::tcp::socket::wait_read, [&](const ErrorCode&) {
        restArrived = true;
        n = stream_->read_some(asio::buffer(buffer), rest);
      });
      // Runs after anything the wait posted at once.
      asio::post(executor_, [&] {
        waitedTooEarly = restArrived;
        sendRest.set_value();
      });
    });
  });
  Run();
  EXPECT_EQ(part, asio::error::would_block) << part.message();
  EXPECT_FALSE(waitedTooEarly);
  EXPECT_FALSE(rest) << rest.message();
  EXPECT_EQ(std::string(buffer, n), "hello");
}

// A text whose bytes tell where they were: a piece out of order or sent twice shows.
std::string Numbered(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return text;
}

// Writes `text` as the HTTP/2 pump does: write_some while the socket takes everything, the
// rest of a piece through async_write when it does not, then the next piece.
void WriteInPieces(TlsStream& stream, const std::string& text, size_t piece, size_t at,
                   ErrorCode& error) {
  while (at < text.size()) {
    const size_t size = std::min(piece, text.size() - at);
    ErrorCode ec;
    const size_t n = stream.write_some(asio::buffer(text.data() + at, size), ec);
    if (ec && ec != asio::error::would_block) {
      error = ec;
      return;
    }
    at += size;
    if (n < size) {
      asio::async_write(stream, asio::buffer(text.data() + at - size + n, size - n),
                        [&stream, &text, piece, at, &error](const ErrorCode& wrote, size_t) {
                          if (wrote) {
                            error = wrote;
                          } else {
                            WriteInPieces(stream, text, piece, at, error);
                          }
                        });
      return;
    }
  }
}

// A socket that takes a few KiB at a time cuts gathered sends short and fills up in the middle
// of them: every piece size still arrives whole and in order.
TEST_F(TlsStreamTest, GatheredWritesArriveWholeThroughASmallSocket) {
  const std::string text = Numbered(1 << 20);
  for (size_t piece : {size_t{1000}, size_t{16384}, size_t{65536}, size_t{100000}}) {
    TearDown();
    SetUp();
    const int small = 4096;
    ::setsockopt(stream_->next_layer().native_handle(), SOL_SOCKET, SO_SNDBUF, &small,
                 sizeof small);
    std::string received;
    RunPeer([&](SSL* ssl, int) {
      if (SSL_connect(ssl) != 1) return;
      ReadUntil(ssl, text.size(), received);
    });
    ErrorCode handshake, write;
    stream_->async_handshake([&](const ErrorCode& handshaken) {
      handshake = handshaken;
      if (!handshaken) WriteInPieces(*stream_, text, piece, 0, write);
    });
    Run();
    EXPECT_FALSE(handshake) << handshake.message();
    EXPECT_FALSE(write) << piece << ": " << write.message();
    EXPECT_EQ(received.size(), text.size()) << piece;
    EXPECT_TRUE(received == text) << piece;
  }
}

// An asynchronous write takes as many records as the socket has room for, not one record per
// operation (which made a send per record whenever a socket had been full).
TEST_F(TlsStreamTest, AnAsynchronousWriteTakesEveryRecordTheSocketHasRoomFor) {
  const std::string text = Numbered(100 * 1024);
  const int room = 1 << 20;
  ::setsockopt(stream_->next_layer().native_handle(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  std::string received;
  RunPeer([&](SSL* ssl, int) {
    if (SSL_connect(ssl) != 1) return;
    ReadUntil(ssl, text.size(), received);
  });
  size_t taken = 0;
  ErrorCode write;
  stream_->async_handshake([&](const ErrorCode& handshaken) {
    if (handshaken) return;
    stream_->async_write_some(asio::buffer(text), [&](const ErrorCode& wrote, size_t n) {
      write = wrote;
      taken = n;
    });
  });
  Run();
  EXPECT_FALSE(write) << write.message();
  EXPECT_EQ(taken, text.size());
  EXPECT_TRUE(received == text);
}

// A write that reports every byte taken has sent every record: nothing waits in the stream for
// a later call, which a connection about to close would never make.
TEST_F(TlsStreamTest, AWriteThatTookEverythingHasSentIt) {
  const std::string text = Numbered(100 * 1024);
  std::promise<void> written;
  std::string received;
  RunPeer([&](SSL* ssl, int) {
    if (SSL_connect(ssl) != 1) return;
    written.get_future().wait();
    ReadUntil(ssl, text.size(), received);
  });
  size_t taken = 0;
  int queued = 0;
  ErrorCode write;
  stream_->async_handshake([&](const ErrorCode& handshaken) {
    if (handshaken) {
      written.set_value();
      return;
    }
    taken = stream_->write_some(asio::buffer(text), write);
    ::ioctl(peerFd_, FIONREAD, &queued);
    written.set_value();
  });
  Run();
  EXPECT_FALSE(write) << write.message();
  ASSERT_EQ(taken, text.size());
  EXPECT_GT(static_cast<size_t>(queued), text.size()) << "every record is at the peer already";
  EXPECT_TRUE(received == text);
}

struct Ending {
  const char* name;
  std::function<void(SSL*, int)> peer;
  bool handshakes;      // the server's handshake succeeds
  ErrorCode readError;  // what the server's read then reports; unset: any error
};

TEST_F(TlsStreamTest, EveryWayAPeerLeavesEndsTheOperationWithAnError) {
  const Ending endings[] = {
      {"not TLS at all",
       [](SSL*, int fd) {
         ::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL);
         ::shutdown(fd, SHUT_WR);
       },
       false,
       {}},
      {"gone during the handshake", [](SSL*, int fd) { ::shutdown(fd, SHUT_RDWR); }, false, {}},
      {"gone in the middle of a record",
       [](SSL* ssl, int fd) {
         if (SSL_connect(ssl) != 1) return;
         ::send(fd, "\x17\x03\x03\x00\x40", 5, MSG_NOSIGNAL);
         ::shutdown(fd, SHUT_WR);
       },
       true, asio::ssl::error::stream_truncated},
      {"close_notify",
       [](SSL* ssl, int) {
         if (SSL_connect(ssl) != 1) return;
         SSL_shutdown(ssl);
       },
       true, asio::error::eof},
  };
  for (const Ending& ending : endings) {
    TearDown();
    SetUp();
    RunPeer(ending.peer);
    ErrorCode handshake, read;
    bool readDone = false;
    char buffer[64];
    stream_->async_handshake([&](const ErrorCode& handshaken) {
      handshake = handshaken;
      if (handshaken) {
        stream_->Close();
        return;
      }
      stream_->async_read_some(asio::buffer(buffer), [&](const ErrorCode& ec, size_t) {
        read = ec;
        readDone = true;
        stream_->Close();
      });
    });
    Run();
    EXPECT_EQ(!handshake, ending.handshakes) << ending.name << ": " << handshake.message();
    if (!ending.handshakes) continue;
    EXPECT_TRUE(readDone) << ending.name;
    EXPECT_TRUE(read) << ending.name;
    if (ending.readError) {
      EXPECT_EQ(read, ending.readError) << ending.name << ": " << read.message();
    }
  }
}

TEST_F(TlsStreamTest, ACloseEndsTheWaitingReadWithoutTouchingTheDescriptorAgain) {
  RunPeer([](SSL* ssl, int) {
    SSL_connect(ssl);
    char byte;
    // Waits for the server's close: no request ever comes.
    SSL_read(ssl, &byte, 1);
  });
  ErrorCode read, after;
  char buffer[16];
  stream_->async_handshake([&](const ErrorCode&) {
    stream_->async_read_some(asio::buffer(buffer), [&](const ErrorCode& ec, size_t) {
      read = ec;
      stream_->write_some(asio::buffer(std::string_view("late")), after);
    });
    asio::post(executor_, [&] { stream_->Close(); });
  });
  Run();
  EXPECT_EQ(read, asio::error::operation_aborted);
  EXPECT_EQ(after, asio::error::bad_descriptor);
}

}  // namespace
}  // namespace appweb::tls
