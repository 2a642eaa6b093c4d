#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "appweb/http/internal/exchange/Response.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/pipeline/LogAccess.h"
#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/http/internal/transport/Listener.h"
#include "appweb/http/internal/transport/PeerAddress.h"
#include "appweb/http/internal/transport/Pool.h"
#include "appweb/http/internal/transport/ResponseWriter.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/tls/internal/TlsStream.h"

namespace appweb::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kInitialBuffer = 2048;
constexpr auto kLingerTime = std::chrono::seconds(2);
// A request body answered before it arrived is read and dropped up to this size, so the
// connection can carry on; a longer one ends the connection instead.
constexpr uint64_t kMaxDiscardedBody = 64 * 1024;
// Bodies must arrive at this rate at least, after the parse timeout as grace.
constexpr uint64_t kMinBodyBytesPerSecond = 1024;
constexpr int kDebugLevel = 4;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A reactor wait on a plain socket with its handler and executor (104 bytes with Boost 1.81;
// a larger one falls back to the heap, which the steady-allocation test would show).
constexpr size_t kReadOperationSize = 104;

Clock::time_point After(Clock::time_point from, Clock::duration d) {
  return d == Clock::duration::max() || from > Clock::time_point::max() - d
             ? Clock::time_point::max()
             : from + d;
}

enum class Phase : uint8_t { kHandshake, kIdle, kHeader, kBody, kRespond, kLinger };

// Room for the operation of an idle connection's wait for its next request. The reactor would
// take it from a small cache of the loop's thread, which thousands of idle connections empty
// at once; here it is the connection's own, so waiting costs no heap work however many
// connections wait. Reads (a request arriving in pieces, TLS records) take asio's cache of the
// loop's thread, which serves them in the steady state: they complete on that thread.
//
// The allocator is one pointer, to the connection (`Owner`: AllocateWait, DeallocateWait),
// since it is kept inside the very operation it allocates; the flag that says the room is
// taken lives with the connection's other flags rather than padding the room.
template <class T, class Owner>
struct WaitAllocator {
  using value_type = T;
  explicit WaitAllocator(Owner& o) : owner(&o) {}
  template <class U>
  WaitAllocator(const WaitAllocator<U, Owner>& other) : owner(other.owner) {}
  T* allocate(size_t n) {
    // The room is aligned for pointers, which is all a reactor operation holds.
    static_assert(alignof(T) <= alignof(void*));
    return static_cast<T*>(owner->AllocateWait(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) { owner->DeallocateWait(p); }
  bool operator==(const WaitAllocator& other) const { return owner == other.owner; }

  Owner* owner;
};

template <bool kTls>
class StreamConnection final : public Connection,
                               public ResponseWriter<StreamConnection<kTls>, kTls> {
 public:
  using Stream = std::conditional_t<kTls, tls::TlsStream, LoopSocket>;

  StreamConnection(LoopSocket socket, std::shared_ptr<const ConnectionContext> context,
                   EndpointState::Shard& shard, std::optional<asio::ip::address> client,
                   int refusal)
      : stream_(MakeStream(std::move(socket), *context->state)),
        context_(std::move(context)),
        shard_(&shard),
        peer_(client ? PeerAddress(*client) : PeerAddress()),
        refusal_(refusal),
        clientCounted_(client.has_value()) {
    record_.endpoint = context_->endpoint.get();
    record_.impl = this;
  }

  ~StreamConnection() override { Unregister(); }

  void Start() override { Begin(); }

  void CloseFromOutside() override { CloseUnlessFirstRequestIsUnderWay(); }

  void Expire() override { OnExpired(); }

  void NoteUnreadInput() override {
    if (closed_ || phase_ != Phase::kIdle || begin_ != end_) return;
    char byte = 0;
    if (::recv(Socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
      SetState(HTTP_STATE_CONNECTED);
    }
  }

 private:
  static Stream MakeStream(LoopSocket socket, EndpointState& state) {
    if constexpr (kTls) {
      return Stream(std::move(socket), state.tls->native_handle());
    } else {
      (void)state;
      return socket;
    }
  }

  friend class ResponseWriter<StreamConnection, kTls>;

  Stream& stream() { return stream_; }
  bool closed() const { return closed_; }
  LoopSocket& socket() { return Socket(); }
  ExchangeSlot::Write& writeState() { return x_->write; }
  uint8_t& inlineWrites() { return inlineWrites_; }

  template <class, class>
  friend struct WaitAllocator;

  void* AllocateWait(size_t size) {
    if (waitRoomUsed_ || size > sizeof waitRoom_) return ::operator new(size);
    waitRoomUsed_ = true;
    return waitRoom_;
  }
  void DeallocateWait(void* p) {
    if (p == waitRoom_) {
      waitRoomUsed_ = false;
    } else {
      ::operator delete(p);
    }
  }

  // Progress on a long write.
  void Touch() {
    lastActivity_ = Clock::now();
    UpdateTimer();
  }

  LoopSocket& Socket() {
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

  // REQUIRES: runs on the connection's loop (every member below).
  void Begin() {
    if (context_->http) mprAddItem(context_->http->connections, &record_);
    listed_ = true;
    boost::system::error_code ec;
    // Non-blocking in asio's own sense too, so that a read after a readiness wake that finds
    // nothing reports would_block instead of waiting on a worker.
    Socket().non_blocking(true, ec);
    since_ = lastActivity_ = Clock::now();
    if constexpr (kTls) {
      phase_ = Phase::kHandshake;
      UpdateTimer();
      stream_.async_handshake(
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

  // Writes the client's address to `out`; the address is looked up once per connection.
  void FormatPeer(std::string& out) {
    if (!peer_.known()) {
      boost::system::error_code ec;
      auto remote = Socket().remote_endpoint(ec);
      if (ec) {
        out = "unknown peer";
        return;
      }
      peer_ = PeerAddress(remote.address());
    }
    peer_.Format(out);
  }

  std::string Peer() {
    std::string text;
    FormatPeer(text);
    return text;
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
        return After(since_, context_->limits.parseTimeout);
      case Phase::kIdle: {
        auto idle = After(lastActivity_, context_->limits.inactivityTimeout);
        // A fresh connection must send its first request within the parse timeout.
        return requests_ == 0 ? std::min(idle, After(since_, context_->limits.parseTimeout)) : idle;
      }
      case Phase::kHeader:
        return std::min({After(RequestStart(), context_->limits.parseTimeout),
                         After(RequestStart(), context_->limits.requestTimeout),
                         After(lastActivity_, context_->limits.inactivityTimeout)});
      case Phase::kBody:
        return std::min({BodyDeadline(), After(RequestStart(), context_->limits.requestTimeout),
                         After(lastActivity_, context_->limits.inactivityTimeout)});
      case Phase::kRespond:
        return std::min(After(RequestStart(), context_->limits.requestTimeout),
                        After(lastActivity_, context_->limits.inactivityTimeout));
      case Phase::kLinger:
        return After(since_, kLingerTime);
    }
    return Clock::time_point::max();
  }

  // REQUIRES: a request is under way (the phases from kHeader to kRespond hold an exchange).
  Clock::time_point RequestStart() const { return x_->x.started; }

  // A body gets the parse timeout as grace, then time for its bytes at the minimum rate: a
  // client that trickles a body cannot hold the connection for the whole request timeout.
  Clock::time_point BodyDeadline() const {
    auto earned = std::chrono::seconds(x_->x.request.bodyBytes / kMinBodyBytesPerSecond);
    return After(After(x_->bodyStart, context_->limits.parseTimeout), earned);
  }

  // Publishes the current deadline for the loop's sweeper.
  void UpdateTimer() { deadline = Deadline().time_since_epoch().count(); }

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

  // Feeds the buffered bytes to the reader until the connection must wait: for bytes, for a
  // write, or for good.
  void Process() {
    while (!closed_) {
      if (phase_ == Phase::kIdle && begin_ == end_) {
        // Waiting for the next request: give the exchange and the buffer back to the pool.
        // What NoteUnreadInput saw may have been only the blank lines allowed between requests.
        if (record_.state != HTTP_STATE_BEGIN) SetState(HTTP_STATE_BEGIN);
        x_.reset();
        buffer_.reset();
        begin_ = end_ = 0;
        Read();
        return;
      }
      if (!x_) {
        x_ = AcquireExchange();
        StartRequest();
      }
      if (begin_ == end_) {
        begin_ = end_ = 0;
        Read();
        return;
      }
      Http1Reader::Progress progress;
      begin_ += x_->reader.Read({buffer_.data() + begin_, end_ - begin_}, progress);
      if (phase_ == Phase::kIdle && x_->reader.started()) EnterHeader();
      switch (progress) {
        case Http1Reader::Progress::kNeedMore:
          Read();
          return;
        case Http1Reader::Progress::kFailed:
          Refuse(x_->reader.status());
          return;
        case Http1Reader::Progress::kHeader:
          if (!OnHeader()) return;
          break;
        case Http1Reader::Progress::kComplete:
          OnComplete();
          return;
      }
    }
  }

  void StartRequest() {
    RequestLimits limits = context_->limits.request;
    limits.maxBody = CurrentBodyLimit(*context_->endpoint->limits);
    x_->reader.Begin(x_->x.request, limits);
    answered_ = false;
  }

  void EnterHeader() {
    phase_ = Phase::kHeader;
    x_->x.started = Clock::now();
    SetState(HTTP_STATE_FIRST);
    UpdateTimer();
  }

  // The header is complete. A body whose length is known cannot change the answer, so the
  // answer goes out now, before the body; a chunked body is read first, since only its end
  // shows whether it fits the limit. False when the connection waits for a write.
  bool OnHeader() {
    const Request& request = x_->x.request;
    phase_ = Phase::kBody;
    x_->bodyStart = Clock::now();
    SetState(x_->reader.complete() ? HTTP_STATE_READY : HTTP_STATE_CONTENT);
    UpdateTimer();
    if (refusal_ != 0) {
      Refuse(refusal_);
      return false;
    }
    if (request.framing != BodyFraming::kChunked) {
      Dispatch();
      return false;
    }
    if (request.expectContinue) {
      SendContinue();
      return false;
    }
    return true;
  }

  void OnComplete() {
    if (answered_) {
      // The body of a request answered early is now consumed: on to the next one.
      FinishBody();
      return;
    }
    Dispatch();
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
    if (begin_ == end_) {
      // Nothing pending: wait for readability without holding a buffer in the read, so a
      // connection that never sends costs no buffer at all.
      stream_.async_wait(tcp::socket::wait_read,
                         asio::bind_allocator(WaitAllocator<void, StreamConnection>(*this),
                                              [self = Self()](const boost::system::error_code& ec) {
                                                self->OnReadable(ec);
                                              }));
      return;
    }
    if (!buffer_) Grow();
    if (end_ == buffer_.size()) {
      // The reader decides before a header fills the buffer; this is only a safety net.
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
    size_t n = stream_.read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      Read();
      return;
    }
    OnRead(error, n);
  }

  void Grow() {
    size_t limit = std::max<size_t>(kInitialBuffer, context_->limits.request.maxHeader + 2);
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

  // Answers a request the transport cannot go on with, and ends the connection.
  void Refuse(int status) {
    if (!x_) x_ = AcquireExchange();
    // Refused before its first byte counted as a request: the refusal starts it.
    if (phase_ == Phase::kIdle) x_->x.started = Clock::now();
    Exchange& x = Prepare();
    AnswerRefusal(x, status);
    x.response.close = true;
    if (status == kServiceUnavailable) x.response.Add("Retry-After", "1");
    Respond();
  }

  void Dispatch() {
    Exchange& x = Prepare();
    const Request& request = x.request;
    RunPipeline(x);
    ++requests_;
    answered_ = true;
    // A request we could not make sense of ends the connection, as a framing error does.
    bool keepAlive = request.keepAlive && requests_ < context_->limits.keepAliveMax &&
                     x.response.status != kBadRequest && !mprIsStopping() && !lastRequest_;
    // A long body answered before it arrived is not worth reading just to drop it.
    bool bodyLeft = !x_->reader.complete();
    if (bodyLeft && request.contentLength - request.bodyBytes > kMaxDiscardedBody) {
      keepAlive = false;
    }
    x.response.close = x.response.close || !keepAlive;
    // The client waits for a go-ahead before it sends a body we will read (and drop).
    continueFirst_ = bodyLeft && request.expectContinue && !x.response.close;
    Respond();
  }

  // What the pipeline and the access log learn from the transport.
  Exchange& Prepare() {
    Exchange& x = x_->x;
    x.endpoint = context_->endpoint.get();
    FormatPeer(x_->remote);
    x.remote = x_->remote;
    if constexpr (kTls) {
      cchar* name = SSL_get_servername(stream_.native_handle(), TLSEXT_NAMETYPE_host_name);
      x.serverName = name != nullptr ? std::string_view(name) : std::string_view();
    }
    return x;
  }

  void Respond() {
    phase_ = Phase::kRespond;
    SetState(HTTP_STATE_RUNNING);
    Write();
  }

  void Write() {
    x_->head.clear();
    if (continueFirst_) x_->head = kContinue;
    x_->x.response.Serialize(x_->x.request.version == 10, x_->head);
    this->WriteResponse(x_->head, x_->x.response);
  }

  void OnWritten(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      Close();
      return;
    }
    Exchange& x = x_->x;
    x.bytesSent = x_->head.size() + (x.response.HasBody() ? x.response.ContentLength() : 0);
    LogAccess(x);
    bool close = x.response.close;
    bool bodyLeft = !x_->reader.complete();
    x.Clear();
    this->ReleaseWriteBuffer();
    continueFirst_ = false;
    if (close) {
      SetState(HTTP_STATE_COMPLETE);
      // Unread request bytes would make the kernel reset the connection and could destroy
      // the answer before the client read it.
      if (bodyLeft || begin_ < end_) {
        Linger();
      } else {
        Close();
      }
      return;
    }
    NoDelay();
    if (bodyLeft) {
      // Answered early: the rest of the body is read and dropped.
      phase_ = Phase::kBody;
      SetState(HTTP_STATE_CONTENT);
      UpdateTimer();
      Process();
      return;
    }
    FinishBody();
  }

  void FinishBody() {
    SetState(HTTP_STATE_COMPLETE);
    EnterIdle();
    StartRequest();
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
  // (after close_notify on TLS) and drain for a moment instead.
  void Linger() {
    if constexpr (kTls) {
      stream_.ShutdownSend();
    } else {
      boost::system::error_code ignored;
      Socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    phase_ = Phase::kLinger;
    SetState(HTTP_STATE_BEGIN);
    since_ = Clock::now();
    UpdateTimer();
    x_.reset();
    begin_ = end_ = 0;
    if (!buffer_) Grow();
    Read();
  }

  // A stop closes the connections that wait for their next request, but one accepted just
  // before it has not sent its first request yet only because the client had no time to: its
  // request is in flight (on a reload, the replacement serves every later connection), so it
  // is answered and the connection closed after it. The parse timeout still bounds a client
  // that sends nothing; the end of the runtime closes everything.
  void CloseUnlessFirstRequestIsUnderWay() {
    const bool fresh = requests_ == 0 && (phase_ == Phase::kHandshake || phase_ == Phase::kIdle);
    if (fresh && !mprIsStopping() && !RuntimeEnding()) {
      lastRequest_ = true;
      return;
    }
    Close();
  }

  bool RuntimeEnding() const { return context_->state->shutDown.load(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    if constexpr (kTls) {
      stream_.Close();
    } else {
      boost::system::error_code ignored;
      Socket().close(ignored);
    }
    x_.reset();
    buffer_.reset();
    Unregister();
  }

  // Leaves the service's list and the endpoint's registry; the endpoint counted the connection
  // (and registered it) when it accepted it, so this runs once even if Begin never did.
  void Unregister() {
    if (listed_) {
      listed_ = false;
      if (context_->http) mprRemoveItem(context_->http->connections, &record_);
    }
    if (released_) return;
    released_ = true;
    std::optional<asio::ip::address> client;
    if (clientCounted_) client = peer_.ToAddress();
    context_->state->Release(*this, *shard_, client ? &*client : nullptr);
  }

  Stream stream_;
  // Shared by the connections of one start of the endpoint: a restart decodes new limits
  // while old connections live.
  std::shared_ptr<const ConnectionContext> context_;
  EndpointState::Shard* shard_;
  HttpConn record_;
  // Kept from the accept when the endpoint counts connections per client, else looked up when
  // first needed.
  PeerAddress peer_;
  int refusal_;
  // One bit each, as they are many and every idle connection keeps them (all are touched
  // on the connection's loop only).
  bool clientCounted_ : 1;  // peer_ is counted in the endpoint's clients
  bool listed_ : 1 = false;
  bool released_ : 1 = false;
  bool closed_ : 1 = false;
  bool answered_ : 1 = false;       // the current request was answered (perhaps before its body)
  bool continueFirst_ : 1 = false;  // the answer goes out after a "100 Continue"
  bool lastRequest_ : 1 = false;    // the endpoint is gone: no request after the one in flight
  bool noDelay_ : 1 = false;
  bool waitRoomUsed_ : 1 = false;
  Phase phase_ = Phase::kIdle;
  uint8_t inlineWrites_ = 0;  // nested inline write completions (see ResponseWriter)

  uint64_t requests_ = 0;
  // When the connection was accepted (bounding the handshake and the wait for the first
  // request) and, once it lingers, when the lingering began: the phases never overlap.
  Clock::time_point since_{};
  Clock::time_point lastActivity_{};

  // Room for the wait for the next request (see WaitAllocator).
  alignas(void*) unsigned char waitRoom_[kReadOperationSize];
  Buffer buffer_;
  // Offsets into buffer_, which never exceeds the largest header limit (about 1 MiB).
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
  ExchangePtr x_;
};

}  // namespace

std::shared_ptr<Connection> MakeConnection(LoopSocket socket,
                                           std::shared_ptr<const ConnectionContext> context,
                                           EndpointState::Shard& shard,
                                           std::optional<asio::ip::address> client, int refusal) {
  if (context->state->tls) {
    return std::make_shared<StreamConnection<true>>(std::move(socket), std::move(context), shard,
                                                    client, refusal);
  }
  return std::make_shared<StreamConnection<false>>(std::move(socket), std::move(context), shard,
                                                   client, refusal);
}

}  // namespace appweb::http
