#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "appweb/http/internal/Listener.h"
#include "appweb/http/internal/Pool.h"
#include "appweb/http/internal/RequestParser.h"
#include "appweb/http/internal/Responder.h"
#include "appweb/http/internal/Response.h"
#include "appweb/http/internal/StatusCodes.h"
#include "appweb/model/internal/Endpoint.h"

namespace appweb::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kInitialBuffer = 2048;
constexpr size_t kMaxBuffer = 1 << 20;
// Files up to this size go out in one gathered write with the header; larger ones by sendfile on
// plain connections and in pieces of this size (one TLS record) on secure ones.
constexpr uint64_t kInlineFile = 16 * 1024;
constexpr size_t kFileChunk = 16 * 1024;
constexpr size_t kSendfileChunk = 1 << 20;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr int kDebugLevel = 4;
constexpr int kMaxInlineWrites = 8;

Clock::duration Millis(MprTicks ticks) {
  return ticks <= 0 || ticks >= HTTP_UNLIMITED / 2 ? Clock::duration::max()
                                                   : std::chrono::milliseconds(ticks);
}

Clock::time_point After(Clock::time_point from, Clock::duration d) {
  return d == Clock::duration::max() || from > Clock::time_point::max() - d
             ? Clock::time_point::max()
             : from + d;
}

uint64_t Clamp(int64 value, uint64_t low, uint64_t high) {
  if (value <= 0 || value >= HTTP_UNLIMITED) return high;
  return std::clamp(static_cast<uint64_t>(value), low, high);
}

// sendfile(2) has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE and kill the host
// process. Block it on this thread for the call and swallow one raised meanwhile.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~NoSigpipe() {
    if (!pendingBefore_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec none{};
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pendingBefore_ = false;
};

enum class Phase { kHandshake, kIdle, kHeader, kBody, kRespond, kLinger };

template <bool kTls>
class StreamConnection final : public Connection {
 public:
  using Stream = std::conditional_t<kTls, asio::ssl::stream<tcp::socket>, tcp::socket>;

  StreamConnection(tcp::socket socket, std::shared_ptr<HttpEndpoint> endpoint,
                   std::shared_ptr<EndpointState> state, std::optional<asio::ip::address> client,
                   int refusal)
      : stream_(MakeStream(std::move(socket), *state)),
        endpoint_(std::move(endpoint)),
        state_(std::move(state)),
        http_(endpoint_->data->http),
        client_(client),
        refusal_(refusal) {
    record_.endpoint = endpoint_.get();
    record_.impl = this;
    const HttpLimits& limits = *endpoint_->limits;
    limits_.maxHeader = static_cast<uint32_t>(Clamp(limits.headerSize, 256, kMaxBuffer - 1));
    limits_.maxHeaderLines = static_cast<uint32_t>(Clamp(limits.headerCount, 1, 100000));
    limits_.maxUri = static_cast<uint32_t>(Clamp(limits.uriSize, 16, kMaxBuffer));
    keepAliveMax_ = Clamp(limits.keepAliveMax, 0, UINT64_MAX);
    if (limits.keepAliveMax <= 0) keepAliveMax_ = 1;
    parseTimeout_ = Millis(limits.requestParseTimeout);
    inactivityTimeout_ = Millis(limits.inactivityTimeout);
    requestTimeout_ = Millis(limits.requestTimeout);
  }

  ~StreamConnection() override { Unregister(); }

  void Start() override { Begin(); }

  void CloseFromOutside() override {
    asio::post(Socket().get_executor(), [self = Self()] { self->Close(); });
  }

  void Expire() override {
    asio::post(Socket().get_executor(), [self = Self()] { self->OnExpired(); });
  }

 private:
  static Stream MakeStream(tcp::socket socket, EndpointState& state) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *state.tls);
    } else {
      (void)state;
      return socket;
    }
  }

  tcp::socket& Socket() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  std::shared_ptr<StreamConnection> Self() {
    return std::static_pointer_cast<StreamConnection>(shared_from_this());
  }

  void SetState(int state) { std::atomic_ref<int>(record_.state).store(state); }

  // REQUIRES: runs on the connection's strand (every member below).
  void Begin() {
    if (http_) mprAddItem(http_->connections, &record_);
    listed_ = true;
    boost::system::error_code ec;
    // Non-blocking in asio's own sense too, so that a read after a readiness wake that finds
    // nothing reports would_block instead of waiting on a worker.
    Socket().non_blocking(true, ec);
    accepted_ = lastActivity_ = Clock::now();
    if constexpr (kTls) {
      phase_ = Phase::kHandshake;
      UpdateTimer();
      stream_.async_handshake(
          asio::ssl::stream_base::server,
          [self = Self()](const boost::system::error_code& error) { self->OnHandshake(error); });
    } else {
      EnterIdle();
      Process();
    }
  }

  void OnHandshake(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      if (mprGetCurrentThread() != nullptr) {
        mprLog(kDebugLevel, "TLS handshake with %s failed: %s", Peer().c_str(),
               ec.message().c_str());
      }
      Close();
      return;
    }
    EnterIdle();
    Process();
  }

  std::string Peer() {
    boost::system::error_code ec;
    auto remote = Socket().remote_endpoint(ec);
    return ec ? std::string("unknown peer") : remote.address().to_string();
  }

  void EnterIdle() {
    phase_ = Phase::kIdle;
    SetState(HTTP_STATE_BEGIN);
    lastActivity_ = Clock::now();
    UpdateTimer();
  }

  Clock::time_point Deadline() const {
    switch (phase_) {
      case Phase::kHandshake:
        return After(accepted_, parseTimeout_);
      case Phase::kIdle: {
        auto idle = After(lastActivity_, inactivityTimeout_);
        // A fresh connection must send its first request within the parse timeout.
        return requests_ == 0 ? std::min(idle, After(accepted_, parseTimeout_)) : idle;
      }
      case Phase::kHeader:
        return std::min({After(requestStart_, parseTimeout_), After(requestStart_, requestTimeout_),
                         After(lastActivity_, inactivityTimeout_)});
      case Phase::kBody:
      case Phase::kRespond:
        return std::min(After(requestStart_, requestTimeout_),
                        After(lastActivity_, inactivityTimeout_));
      case Phase::kLinger:
        return After(lastActivity_, kLingerTime);
    }
    return Clock::time_point::max();
  }

  // Publishes the current deadline for the endpoint's sweeper.
  void UpdateTimer() {
    deadline.store(Deadline().time_since_epoch().count(), std::memory_order_relaxed);
  }

  void OnExpired() {
    if (closed_) return;
    if (Clock::now() >= Deadline()) {
      if (phase_ != Phase::kLinger && phase_ != Phase::kIdle && mprGetCurrentThread() != nullptr) {
        mprLog(kDebugLevel, "Closing connection from %s: timed out", Peer().c_str());
      }
      Close();
      return;
    }
    UpdateTimer();
  }

  void Process() {
    while (!closed_) {
      if (phase_ == Phase::kIdle && begin_ == end_) {
        // Waiting for the next request: give the exchange and the buffer back to the pool.
        x_.reset();
        buffer_.reset();
        begin_ = end_ = 0;
        Read();
        return;
      }
      if (!x_) x_ = AcquireExchange();
      if (!x_->parser) {
        limits_.maxBody = Clamp(std::atomic_ref<int64_t>(endpoint_->limits->receiveBodySize).load(),
                                0, UINT64_MAX);
        if (limits_.maxBody == UINT64_MAX) limits_.maxBody = 0;
        x_->parser.emplace(x_->request, limits_);
      }
      if (begin_ == end_) {
        begin_ = end_ = 0;
        Read();
        return;
      }
      if (phase_ == Phase::kIdle) {
        phase_ = Phase::kHeader;
        requestStart_ = Clock::now();
        SetState(HTTP_STATE_FIRST);
        UpdateTimer();
      }
      beast::error_code ec;
      size_t n = x_->parser->put(asio::buffer(buffer_.data() + begin_, end_ - begin_), ec);
      begin_ += n;
      if (ec == beast::http::error::need_more) {
        Read();
        return;
      }
      if (ec) {
        // Header errors consume nothing: the request starts at begin_.
        std::string_view seen(buffer_.data() + begin_, end_ - begin_);
        bool lineComplete =
            x_->parser->is_header_done() || seen.find('\n') != std::string_view::npos;
        Refuse(x_->parser->RefusalStatus(ec, lineComplete));
        return;
      }
      if (phase_ == Phase::kHeader && x_->parser->is_header_done()) {
        phase_ = Phase::kBody;
        SetState(x_->parser->is_done() ? HTTP_STATE_READY : HTTP_STATE_CONTENT);
        UpdateTimer();
        if (refusal_ != 0) {
          Refuse(refusal_);
          return;
        }
        if (x_->request.expectContinue && !x_->parser->is_done() && !continued_) {
          continued_ = true;
          SendContinue();
          return;
        }
      }
      if (x_->parser->is_done()) {
        Dispatch();
        return;
      }
    }
  }

  void Read() {
    if (buffer_ && end_ == buffer_.size()) {
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      } else {
        Grow();
      }
    }
    if constexpr (!kTls) {
      if (begin_ == end_) {
        // Nothing pending: wait for readability without holding a buffer in the read, so a
        // connection that never sends costs no buffer at all.
        Socket().async_wait(
            tcp::socket::wait_read,
            [self = Self()](const boost::system::error_code& ec) { self->OnReadable(ec); });
        return;
      }
    }
    if (!buffer_) Grow();
    if (end_ == buffer_.size()) {
      Refuse(kHeaderTooLarge);
      return;
    }
    stream_.async_read_some(
        asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
        [self = Self()](const boost::system::error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnReadable(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      Close();
      return;
    }
    if (!buffer_) Grow();
    boost::system::error_code error;
    size_t n =
        Socket().read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      Read();
      return;
    }
    OnRead(error, n);
  }

  void Grow() {
    size_t limit = std::max<size_t>(kInitialBuffer, limits_.maxHeader + 2);
    if (buffer_.size() >= limit) return;
    size_t next = buffer_.size() == 0 ? kInitialBuffer : std::min(buffer_.size() * 2, limit);
    // A header limit that is not a power of two still gets a buffer that holds it.
    if (next < limit && next * 2 > limit) next = limit;
    Buffer grown(next);
    if (end_ > begin_) std::memcpy(grown.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buffer_ = std::move(grown);
  }

  void OnRead(const boost::system::error_code& ec, size_t n) {
    if (closed_) return;
    if (ec) {
      Close();
      return;
    }
    end_ += n;
    lastActivity_ = Clock::now();
    UpdateTimer();
    if (phase_ == Phase::kLinger) {
      begin_ = end_ = 0;
      Read();
      return;
    }
    Process();
  }

  void SendContinue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = Self()](const boost::system::error_code& ec, size_t) {
                        if (self->closed_) return;
                        if (ec) {
                          self->Close();
                          return;
                        }
                        self->Process();
                      });
  }

  void Refuse(int status) {
    if (!x_) x_ = AcquireExchange();
    x_->response.Reset();
    x_->responder.Clear();
    x_->responder.Error(status, x_->response);
    x_->response.close = true;
    // The rest of this request is unread: close gently so the client still gets the answer.
    unread_ = true;
    if (status == kServiceUnavailable) x_->response.Add("Retry-After", "1");
    phase_ = Phase::kRespond;
    SetState(HTTP_STATE_RUNNING);
    Write();
  }

  void Dispatch() {
    phase_ = Phase::kRespond;
    SetState(HTTP_STATE_RUNNING);
    x_->response.Reset();
    x_->responder.Respond(*endpoint_, x_->request, x_->response);
    ++requests_;
    bool keepAlive = x_->parser->keep_alive() && requests_ < keepAliveMax_ && !mprIsStopping();
    x_->response.close = x_->response.close || !keepAlive;
    Write();
  }

  void Write() {
    x_->response.Serialize(x_->request.version == 10, x_->head);
    if (!x_->response.HasBody()) {
      WriteBuffers(asio::buffer(x_->head));
      return;
    }
    if (x_->response.file.get() < 0) {
      if constexpr (kTls) {
        // A TLS stream writes one buffer per record: one buffer makes one record and one send.
        x_->head += x_->response.body;
        WriteBuffers(asio::buffer(x_->head));
      } else {
        std::array<asio::const_buffer, 2> buffers{asio::buffer(x_->head),
                                                  asio::buffer(x_->response.body)};
        WriteBuffers(buffers);
      }
      return;
    }
    fileOffset_ = x_->response.fileOffset;
    fileRemaining_ = x_->response.fileLength;
    if (fileRemaining_ > kFileChunk) NoDelay();
    if (!kTls && fileRemaining_ > kInlineFile) {
      // The header goes out with MSG_MORE so that it shares packets with the file's first bytes.
      ssize_t sent = ::send(Socket().native_handle(), x_->head.data(), x_->head.size(),
                            MSG_MORE | MSG_NOSIGNAL);
      size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
      if (done == x_->head.size()) {
        SendFile();
        return;
      }
      asio::async_write(stream_, asio::buffer(x_->head.data() + done, x_->head.size() - done),
                        [self = Self()](const boost::system::error_code& ec, size_t) {
                          if (self->closed_) return;
                          if (ec) {
                            self->Close();
                            return;
                          }
                          self->SendFile();
                        });
      return;
    }
    WriteFileChunk(true);
  }

  // Writes a whole response and continues with OnWritten. On plain connections it first tries
  // one non-blocking send: a response that fits the socket buffer then completes without a trip
  // through the scheduler (and a wake of another worker). Nested completions (pipelining) are
  // bounded so the stack stays flat.
  template <class Buffers>
  void WriteBuffers(const Buffers& buffers) {
    if constexpr (!kTls) {
      if (inlineWrites_ < kMaxInlineWrites) {
        boost::system::error_code ec;
        size_t total = asio::buffer_size(buffers);
        size_t n = Socket().write_some(buffers, ec);
        if (!ec && n == total) {
          ++inlineWrites_;
          OnWritten({});
          --inlineWrites_;
          return;
        }
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
          Close();
          return;
        }
        beast::buffers_suffix<Buffers> rest(buffers);
        rest.consume(ec ? 0 : n);
        asio::async_write(stream_, rest,
                          [self = Self()](const boost::system::error_code& error, size_t) {
                            self->OnWritten(error);
                          });
        return;
      }
    }
    asio::async_write(
        stream_, buffers,
        [self = Self()](const boost::system::error_code& ec, size_t) { self->OnWritten(ec); });
  }

  // Reads the next piece of the file body and writes it (after the header on the first call).
  void WriteFileChunk(bool withHead) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(fileRemaining_, kFileChunk));
    // On TLS the header shares the buffer (and so the record) with the first piece of the file.
    size_t lead = kTls && withHead ? x_->head.size() : 0;
    if (chunk_.size() < lead + want) chunk_ = Buffer(lead + want);
    if (lead > 0) std::memcpy(chunk_.data(), x_->head.data(), lead);
    ssize_t n = ::pread(x_->response.file.get(), chunk_.data() + lead, want,
                        static_cast<off_t>(fileOffset_));
    if (n <= 0) {
      // The file shrank or failed under us: the promised length cannot be kept.
      Close();
      return;
    }
    fileOffset_ += static_cast<uint64_t>(n);
    fileRemaining_ -= static_cast<uint64_t>(n);
    auto done = [self = Self()](const boost::system::error_code& ec, size_t) {
      if (self->closed_) return;
      if (ec) {
        self->Close();
        return;
      }
      self->lastActivity_ = Clock::now();
      self->UpdateTimer();
      if (self->fileRemaining_ > 0) {
        self->WriteFileChunk(false);
      } else {
        self->OnWritten({});
      }
    };
    if (fileRemaining_ == 0 && lead == 0) {
      // The whole (small) body is in the buffer: the response goes out in one write.
      std::array<asio::const_buffer, 2> buffers{
          asio::buffer(x_->head), asio::buffer(chunk_.data(), static_cast<size_t>(n))};
      if (withHead) {
        WriteBuffers(buffers);
      } else {
        WriteBuffers(buffers[1]);
      }
      return;
    }
    if (withHead && lead == 0) {
      std::array<asio::const_buffer, 2> buffers{
          asio::buffer(x_->head), asio::buffer(chunk_.data(), static_cast<size_t>(n))};
      asio::async_write(stream_, buffers, std::move(done));
    } else {
      asio::async_write(stream_, asio::buffer(chunk_.data(), lead + static_cast<size_t>(n)),
                        std::move(done));
    }
  }

  void SendFile() {
    if constexpr (!kTls) {
      int socketFd = Socket().native_handle();
      NoSigpipe guard;
      while (fileRemaining_ > 0) {
        auto offset = static_cast<off_t>(fileOffset_);
        size_t want = static_cast<size_t>(std::min<uint64_t>(fileRemaining_, kSendfileChunk));
        ssize_t n = ::sendfile(socketFd, x_->response.file.get(), &offset, want);
        if (n > 0) {
          fileOffset_ += static_cast<uint64_t>(n);
          fileRemaining_ -= static_cast<uint64_t>(n);
          lastActivity_ = Clock::now();
          UpdateTimer();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          Socket().async_wait(tcp::socket::wait_write,
                              [self = Self()](const boost::system::error_code& ec) {
                                if (self->closed_) return;
                                if (ec) {
                                  self->Close();
                                  return;
                                }
                                self->SendFile();
                              });
          return;
        }
        Close();
        return;
      }
      OnWritten({});
    }
  }

  void OnWritten(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      Close();
      return;
    }
    SetState(HTTP_STATE_COMPLETE);
    bool close = x_->response.close;
    x_->response.Reset();
    x_->parser.reset();
    chunk_.reset();
    continued_ = false;
    if (close) {
      if (unread_ || begin_ < end_) {
        Linger();
      } else {
        Close();
      }
      return;
    }
    NoDelay();
    EnterIdle();
    Process();
  }

  // Responses after the first one, and responses written in several pieces, must not wait for
  // the client's delayed ACK; a single-write answer on a connection that then closes needs no
  // setsockopt at all.
  void NoDelay() {
    if (noDelay_) return;
    noDelay_ = true;
    boost::system::error_code ignored;
    Socket().set_option(tcp::no_delay(true), ignored);
  }

  // After a response that ends the connection, unread request bytes would make the kernel
  // reset the connection and could destroy the response before the client read it. Half-close
  // and drain for a moment instead.
  void Linger() {
    if constexpr (kTls) {
      Close();
    } else {
      boost::system::error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
      phase_ = Phase::kLinger;
      SetState(HTTP_STATE_BEGIN);
      lastActivity_ = Clock::now();
      UpdateTimer();
      begin_ = end_ = 0;
      if (!buffer_) Grow();
      Read();
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    Socket().close(ignored);
    x_.reset();
    buffer_.reset();
    chunk_.reset();
    Unregister();
  }

  // Leaves the service's list and the endpoint's registry; the endpoint counted the connection
  // (and registered it) when it accepted it, so this runs once even if Begin never did.
  void Unregister() {
    if (listed_) {
      listed_ = false;
      if (http_) mprRemoveItem(http_->connections, &record_);
    }
    if (released_) return;
    released_ = true;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->connections.erase(this);
    state_->open.fetch_sub(1);
    if (client_) {
      auto it = state_->clients.find(*client_);
      if (it != state_->clients.end() && --it->second <= 0) state_->clients.erase(it);
    }
  }

  Stream stream_;
  std::shared_ptr<HttpEndpoint> endpoint_;
  std::shared_ptr<EndpointState> state_;
  std::shared_ptr<Http> http_;
  HttpConn record_;
  std::optional<asio::ip::address> client_;
  int refusal_;
  bool listed_ = false;
  bool released_ = false;
  bool closed_ = false;
  bool continued_ = false;
  bool unread_ = false;
  bool noDelay_ = false;
  int inlineWrites_ = 0;

  RequestLimits limits_;
  uint64_t keepAliveMax_ = 0;
  uint64_t requests_ = 0;
  Clock::duration parseTimeout_{};
  Clock::duration inactivityTimeout_{};
  Clock::duration requestTimeout_{};
  Phase phase_ = Phase::kIdle;
  Clock::time_point accepted_{};
  Clock::time_point lastActivity_{};
  Clock::time_point requestStart_{};

  Buffer buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  ExchangePtr x_;
  Buffer chunk_;
  uint64_t fileOffset_ = 0;
  uint64_t fileRemaining_ = 0;
};

}  // namespace

std::shared_ptr<Connection> MakeConnection(tcp::socket socket,
                                           std::shared_ptr<HttpEndpoint> endpoint,
                                           std::shared_ptr<EndpointState> state,
                                           std::optional<asio::ip::address> client, int refusal) {
  if (state->tls) {
    return std::make_shared<StreamConnection<true>>(std::move(socket), std::move(endpoint),
                                                    std::move(state), client, refusal);
  }
  return std::make_shared<StreamConnection<false>>(std::move(socket), std::move(endpoint),
                                                   std::move(state), client, refusal);
}

}  // namespace appweb::http
