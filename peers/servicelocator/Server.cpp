/*
 * Runs the accept loop and one Session per connection, all as callbacks of a single io_context. A
 * session feeds what it reads to its RequestReader until the head is complete or too large, then
 * sends either a ready-made reply or a listing piece by piece, shuts down its sending side and
 * reads until the peer closes. Each pending callback holds a shared_ptr to its session, so a
 * session ends when its last callback is gone. Its destructor then frees the client slot and lets
 * accepting resume.
 */
#include "peers/servicelocator/Server.h"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <ctime>
#include <memory>
#include <optional>

#include "peers/servicelocator/Listing.h"
#include "peers/servicelocator/RequestHandler.h"
#include "peers/servicelocator/RequestReader.h"

namespace servicelocatord {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The format yields 20 characters for a four-digit year, which leaves room for the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

// One connection: read the head, write the reply, half-close, wait for the peer to close.
// The client closes only after it has seen our end close, so reading to its EOF before
// closing keeps the kernel from resetting a connection that still has unread input.
class Server::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket)
      : server_(server),
        serverAlive_(server.alive_),
        socket_(std::move(socket)),
        deadline_(server.io_),
        reader_(server.options_.maxRequestBytes) {
    // The peer may already be gone; the error is swallowed and a default endpoint is logged
    // instead of an exception ending the accept callback.
    error_code ignored;
    const tcp::endpoint remote = socket_.remote_endpoint(ignored);
    peer_ = remote.address().to_string(ignored) + ":" + std::to_string(remote.port());
    localAddress_ = socket_.local_endpoint(ignored).address().to_string(ignored);
  }

  // Pending handlers, and the sessions they hold, may outlive the server when the io_context
  // is torn down after it.
  ~Session() {
    if (*serverAlive_) server_.SessionEnded();
  }

  // Separate from the constructor because shared_from_this works only once make_shared has
  // finished.
  void Start() {
    ArmDeadline("dropped: time limit");
    Read();
  }

 private:
  // (Re)starts the time limit; when it runs out the connection is closed and `why` logged.
  void ArmDeadline(const char* why) {
    // Setting a new expiry cancels the earlier wait, whose callback then gets an error and
    // returns, so one limit is in force at a time.
    deadline_.expires_after(server_.options_.clientTimeout);
    deadline_.async_wait([self = shared_from_this(), why](const error_code& ec) {
      if (ec) return;
      if (why != nullptr) self->server_.Log(self->peer_, 0, why);
      error_code ignored;
      // Closing aborts the read or write in progress; its callback gets an error and calls Finish.
      self->socket_.close(ignored);
    });
  }

  void Read() {
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const error_code& ec, std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(const error_code& ec, std::size_t n) {
    if (ec) {
      // A peer that connects and leaves without sending a byte is not logged, and an aborted read
      // follows a close that has already been accounted for.
      if (received_ && ec != asio::error::operation_aborted) {
        server_.Log(peer_, 0, "dropped: closed before the end of the request");
      }
      Finish();
      return;
    }
    received_ = true;
    switch (reader_.Feed(std::string_view(chunk_.data(), n))) {
      case RequestReader::State::kComplete:
        Answer(
            HandleRequest(server_.tree_, reader_.head(), server_.options_.limits, localAddress_));
        break;
      case RequestReader::State::kTooLarge:
        Answer(OversizeReply());
        break;
      case RequestReader::State::kNeedMore:
        Read();
    }
  }

  void Answer(Reply reply) {
    server_.Log(peer_, reply.status, reply.summary);
    if (reply.listing) {
      // The listing lives in the session because it must remember its place between writes.
      listing_.emplace(*reply.listing);
      WriteNextPiece();
      return;
    }
    // The bytes move into a member because async_write does not copy its buffer, and the local
    // reply is gone before the write completes.
    out_ = std::move(reply.bytes);
    Write([](Session& self) { self.EndReply(); });
  }

  // Renders a piece of the list only once the previous one has gone, which is what bounds a
  // client's pending output.
  void WriteNextPiece() {
    out_.clear();
    if (!*serverAlive_ || !listing_->NextPiece(server_.tree_, out_)) {
      EndReply();
      return;
    }
    Write([](Session& self) { self.WriteNextPiece(); });
  }

  // Sends out_ and then runs `then` on the session. out_ must stay unchanged until that callback,
  // and only one write may be under way. The time limit restarts here, so a long list may take
  // many times clientTimeout in total as long as each piece is taken in time.
  template <typename Then>
  void Write(Then then) {
    ArmDeadline("dropped: not reading the reply");
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), then](const error_code& ec, std::size_t) {
                        if (ec) {
                          self->Finish();
                        } else {
                          then(*self);
                        }
                      });
  }

  void EndReply() {
    out_ = std::string();
    listing_.reset();
    // A null reason keeps the log to one line for this request, since Answer has already written
    // it.
    ArmDeadline(nullptr);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Discard();
  }

  // Throws away what the peer still sends. The deadline is not renewed between reads, so a peer
  // that keeps sending is cut off one clientTimeout after EndReply.
  void Discard() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec) {
                                self->Finish();
                              } else {
                                self->Discard();
                              }
                            });
  }

  void Finish() {
    // The waiting timer callback also holds the session; without the cancel, the client slot would
    // stay taken until the time limit ran out.
    deadline_.cancel();
    error_code ignored;
    socket_.close(ignored);
  }

  Server& server_;
  // The session's own share of the flag, readable even after the server is destroyed.
  std::shared_ptr<const bool> serverAlive_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::string peer_;
  std::string localAddress_;
  RequestReader reader_;
  std::optional<Listing> listing_;
  std::string out_;
  std::array<char, 2048> chunk_{};
  bool received_ = false;
};

Server::Server(asio::io_context& io, ServerOptions options)
    : io_(io),
      options_(std::move(options)),
      acceptor_(io),
      retryTimer_(io),
      tree_(options_.maxEntries) {
  const tcp::endpoint endpoint(asio::ip::make_address(options_.listenAddress), options_.port);
  acceptor_.open(endpoint.protocol());
  // Must be set before bind; otherwise a restart can fail while connections of the previous run
  // linger in the kernel.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

Server::~Server() {
  *alive_ = false;
}

void Server::Start() {
  stopped_ = false;
  Accept();
}

void Server::Stop() {
  stopped_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
}

// Keeps at most one accept pending. At the client limit it starts none, and further connections
// wait in the kernel's queue: with maxClients 1024, the 1024th session pauses accepting, and the
// first to end brings the count to 1023 and calls Accept again.
void Server::Accept() {
  if (stopped_ || accepting_ || activeClients_ >= options_.maxClients) return;
  accepting_ = true;
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    accepting_ = false;
    if (stopped_) return;
    if (ec) {
      // Typically out of descriptors: back off instead of spinning, then try again.
      retryTimer_.expires_after(std::chrono::milliseconds(50));
      // accepting_ is already false here, so a session that ends during the pause may start an
      // accept first; the timer's call then finds accepting_ set and returns.
      retryTimer_.async_wait([this](const error_code& timerError) {
        if (!timerError) Accept();
      });
      return;
    }
    // Counted before the session exists, as its destructor counts down again.
    ++activeClients_;
    std::make_shared<Session>(*this, std::move(socket))->Start();
    Accept();
  });
}

void Server::SessionEnded() {
  --activeClients_;
  Accept();
}

// Status 0 stands for a connection that got no reply and is printed as "-".
void Server::Log(const std::string& peer, int status, const std::string& what) {
  if (options_.log == nullptr) return;
  *options_.log << Timestamp() << ' ' << peer << ' ' << (status == 0 ? "-" : std::to_string(status))
                << ' ' << what << '\n';
  options_.log->flush();
}

}  // namespace servicelocatord
