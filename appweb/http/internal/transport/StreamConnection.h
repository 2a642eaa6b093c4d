#pragma once
// An HTTP/1 connection: the state machine that frames requests from its stream, runs the
// pipeline on each and writes the answer, from the accept (or the TLS handshake) to the close.
//
// Its parts, each in a file of its own: the phases and the rules that follow from them
// (ConnectionPolicy: deadlines, keep-alive, what follows an answer), the bytes read and not yet
// framed (InputBuffer), what the host sees (HostRecord), and the answer's write
// (AsyncWriteResponse). Each request goes idle -> header -> body -> respond; an answer whose
// outcome the header decides goes out before the body arrives, which is then read and dropped
// (boundedly) or ends the connection.
//
// `Stream` is PlainStream, SecureStream or a test's scripted stream: the operations of
// PlainStream, and async_handshake when Stream::kSecure. `Clock` gives the time the deadlines
// are measured in: std::chrono::steady_clock, or a test's clock that it advances. The
// connection publishes its deadline in `deadline` (the loop's sweeper calls Expire once it has
// passed) and never waits on a timer of its own. The published deadline is the real one or an
// earlier one: only the steps that can bring it forward publish it (the start, a request's
// first byte, dropping a body after its answer, lingering), while those that put it off (bytes
// read, the next phase of the same request, the next request) leave it, since Expire looks the
// real one up before it closes and publishes that instead. So a request costs one deadline.
//
// REQUIRES: every member runs on the stream's executor.

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/socket_base.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/pipeline/LogAccess.h"
#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/http/internal/transport/ConnectionPolicy.h"
#include "appweb/http/internal/transport/HostRecord.h"
#include "appweb/http/internal/transport/Http2Pump.h"
#include "appweb/http/internal/transport/Http2Session.h"
#include "appweb/http/internal/transport/InputBuffer.h"
#include "appweb/http/internal/transport/Listener.h"
#include "appweb/http/internal/transport/PeerAddress.h"
#include "appweb/http/internal/transport/Pool.h"
#include "appweb/http/internal/transport/ResponseWriter.h"
#include "appweb/http/internal/transport/WaitAllocator.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/mpr.h"

namespace appweb::http {

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

template <class Stream, class Clock = std::chrono::steady_clock>
class StreamConnection final : public Connection {
 public:
  using ErrorCode = boost::system::error_code;
  using StreamType = Stream;

  // `refusal` non-zero: the first request is answered with it and the connection closed.
  // `client`: the address the endpoint counted for the connection, if it counts them.
  StreamConnection(Stream stream, std::shared_ptr<const ConnectionContext> context,
                   EndpointState::Shard& shard, std::optional<boost::asio::ip::address> client,
                   int refusal)
      : StreamConnection(std::in_place, std::move(context), shard, client, refusal,
                         std::move(stream)) {}

  // The same, with the stream made in place from `streamArgs`: a TLS stream cannot move, as
  // its loop knows it by its address.
  template <class... StreamArgs>
  StreamConnection(std::in_place_t, std::shared_ptr<const ConnectionContext> context,
                   EndpointState::Shard& shard, std::optional<boost::asio::ip::address> client,
                   int refusal, StreamArgs&&... streamArgs)
      : stream_(std::forward<StreamArgs>(streamArgs)...),
        context_(std::move(context)),
        shard_(&shard),
        host_(context_->endpoint.get(), this),
        peer_(client ? PeerAddress(*client) : PeerAddress()),
        refusal_(refusal),
        clientCounted_(client.has_value()) {}

  ~StreamConnection() override { Unregister(); }

  // The peer's address as the accept reported it, so that no lookup is needed later.
  void SetPeer(const boost::asio::ip::address& peer) { peer_ = PeerAddress(peer); }
  void Start() override { Begin(); }
  void CloseFromOutside() override {
    if (h2_ && !mprIsStopping()) {
      EndHttp2Gracefully();
    } else {
      CloseUnlessFirstRequestIsUnderWay();
    }
  }
  void Expire() override { OnExpired(); }
  void NoteStop() override {
    if (h2_) {
      EndHttp2Gracefully();
      return;
    }
    if (closed_ || phase_ != Phase::kIdle || !input_.empty()) return;
    if (stream_.HasUnreadInput()) host_.Set(HTTP_STATE_CONNECTED);
  }

  // What a test looks at.
  Phase phase() const { return phase_; }
  bool closed() const { return closed_; }
  const HttpConn& record() const { return host_.record(); }
  bool holdsInput() const { return input_.holding(); }
  Stream& stream() { return stream_; }

 private:
  template <class, class>
  friend struct WaitAllocator;

  // Calls the connection's OnWritten when the answer went out, or closes it. An answer written
  // at once completes inside a completion of the connection, which holds it; one that waits
  // holds it itself.
  struct WriteDone {
    StreamConnection* connection;
    std::shared_ptr<StreamConnection> held;
    void operator()(const ErrorCode& error) const {
      if (connection->Proceed(error)) connection->OnWritten();
    }
    void Progress() const { connection->Touch(); }
    void Streaming() const { connection->NoDelay(); }
    void Hold() {
      if (!held) held = connection->Self();
    }
  };

  std::shared_ptr<StreamConnection> Self() {
    return std::static_pointer_cast<StreamConnection>(shared_from_this());
  }

  // Where every completion starts: nothing is done once the connection is closed (its stream's
  // operations end with operation_aborted then), and an error ends it.
  bool Proceed(const ErrorCode& error) {
    if (closed_) return false;
    if (error) {
      Close();
      return false;
    }
    return true;
  }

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

  void Begin() {
    host_.Publish(context_->http.get());
    listed_ = true;
    since_ = lastActivity_ = Clock::now();
    if constexpr (Stream::kSecure) {
      phase_ = Phase::kHandshake;
      UpdateTimer();
      stream_.async_handshake(
          [self = Self()](const ErrorCode& error) { self->OnHandshake(error); });
    } else {
      EnterIdle();
      UpdateTimer();
      ReadFirst();
    }
  }

  // A new connection's first request has usually arrived by the time it is accepted: reading
  // at once saves the wait for readability. When nothing is there yet the buffer goes back
  // while the connection waits.
  void ReadFirst() {
    ErrorCode error;
    size_t n = stream_.read_some(input_.Room(HeaderRoom()), error);
    if (writer::WouldBlock(error)) {
      WaitForRequest();
      return;
    }
    if (Proceed(error)) OnRead(n);
  }

  void OnHandshake(const ErrorCode& error) {
    if (error && !closed_ && mprGetCurrentThread() != nullptr) {
      mprLog(kDebugLevel, "TLS handshake with %s failed: %s", Peer().c_str(),
             error.message().c_str());
    }
    if (!Proceed(error)) return;
    if constexpr (Stream::kHttp2) {
      if (stream_.NegotiatedHttp2()) {
        EnterHttp2();
        return;
      }
    }
    EnterIdle();
    UpdateTimer();
    Process();
  }

  // Writes the client's address to `out`; the address is looked up once per connection.
  void FormatPeer(std::string& out) {
    if (!peer_.known()) {
      ErrorCode error;
      auto remote = stream_.RemoteAddress(error);
      if (error) {
        out = "unknown peer";
        return;
      }
      peer_ = PeerAddress(remote);
    }
    peer_.Format(out);
  }

  std::string Peer() {
    std::string text;
    FormatPeer(text);
    return text;
  }

  Timeline Times() const {
    Timeline t;
    t.phase = phase_;
    t.answeredOne = requests_ > 0;
    t.since = since_;
    t.lastActivity = lastActivity_;
    if (x_) {
      t.requestStart = x_->x.started;
      t.bodyStart = x_->bodyStart;
      t.bodyBytes = x_->x.request.bodyBytes;
    }
    return t;
  }

  // Publishes the current deadline for the loop's sweeper: for an HTTP/2 connection that has
  // not rested since it was last active, the end of the rest if that comes first (RestHttp2).
  void UpdateTimer() {
    TimePoint due = Deadline(Times(), context_->limits);
    if (h2_ && !h2_->Rested()) due = std::min(due, policy::After(lastActivity_, kHttp2Rest));
    deadline = due.time_since_epoch().count();
  }

  void OnExpired() {
    if (closed_) return;
    if (Clock::now() >= Deadline(Times(), context_->limits)) {
      if (phase_ != Phase::kLinger && phase_ != Phase::kIdle && mprGetCurrentThread() != nullptr) {
        mprLog(kDebugLevel, "Closing connection from %s: timed out", Peer().c_str());
      }
      Close();
      return;
    }
    if (h2_) RestHttp2();
    UpdateTimer();
  }

  // Progress on a long write.
  void Touch() { lastActivity_ = Clock::now(); }

  void EnterIdle() {
    phase_ = Phase::kIdle;
    host_.Set(HTTP_STATE_BEGIN);
    lastActivity_ = Clock::now();
  }

  // Frames the buffered bytes, or waits for more.
  void Process() {
    if (closed_) return;
    if (phase_ == Phase::kIdle && input_.empty()) {
      WaitForRequest();
      return;
    }
    if constexpr (Stream::kHttp2 && !Stream::kSecure) {
      if (phase_ == Phase::kIdle && requests_ == 0 && OffersHttp2()) {
        switch (Http2Session::LooksLikePreface(input_.unread())) {
          case Http2Session::Preface::kYes:
            EnterHttp2();
            return;
          case Http2Session::Preface::kMaybe:
            Read();
            return;
          case Http2Session::Preface::kNo:
            break;
        }
      }
    }
    if (!x_) {
      x_ = AcquireExchange();
      StartRequest();
    }
    if (input_.empty()) {
      Read();
      return;
    }
    Http1Reader::Progress progress;
    input_.Consume(x_->reader.Read(input_.unread(), progress));
    if (phase_ == Phase::kIdle && x_->reader.started()) EnterHeader();
    switch (progress) {
      case Http1Reader::Progress::kNeedMore:
        if (answered_ && !WorthDraining(x_->x.request.bodyBytes - x_->bodyAtAnswer)) {
          Linger();
          return;
        }
        Read();
        return;
      case Http1Reader::Progress::kFailed:
        // An answer that went out before its body ends the connection instead: nothing after a
        // framing error is read as a request.
        if (answered_) {
          Linger();
        } else {
          Refuse(x_->reader.status());
        }
        return;
      case Http1Reader::Progress::kHeader:
        OnHeader();
        return;
      case Http1Reader::Progress::kComplete:
        // The body of a request answered at its header is now consumed: on to the next one.
        FinishRequest();
        return;
    }
  }

  // Waiting for the next request: the exchange and the buffer go back to the pool. What
  // NoteStop saw may have been only the blank lines allowed between requests.
  void WaitForRequest() {
    if (host_.state() != HTTP_STATE_BEGIN) host_.Set(HTTP_STATE_BEGIN);
    x_.reset();
    input_.Release();
    WaitReadable();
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
    host_.Set(HTTP_STATE_FIRST);
    UpdateTimer();
  }

  // The header is complete. The answer goes out now, before any body: the pipeline does not
  // read bodies. The chunks that came with the header are framed first, so
  // that a framing error or a body over the limit among them gets its own answer; the rest is
  // not waited for.
  void OnHeader() {
    phase_ = Phase::kBody;
    x_->bodyStart = Clock::now();
    host_.Set(x_->reader.complete() ? HTTP_STATE_READY : HTTP_STATE_CONTENT);
    if (refusal_ != 0) {
      Refuse(refusal_);
      return;
    }
    if (x_->x.request.framing == BodyFraming::kChunked && !input_.empty()) {
      Http1Reader::Progress progress;
      input_.Consume(x_->reader.Read(input_.unread(), progress));
      if (progress == Http1Reader::Progress::kFailed) {
        Refuse(x_->reader.status());
        return;
      }
    }
    Dispatch();
  }

  void Read() {
    if (input_.empty()) {
      // Nothing pending: wait for readability without holding a buffer in the read, so a
      // connection that never sends costs no buffer at all.
      WaitReadable();
      return;
    }
    boost::asio::mutable_buffer room = input_.Room(HeaderRoom());
    if (room.size() == 0) {
      // The reader decides before a header fills the buffer; this is only a safety net.
      Refuse(kHeaderTooLarge);
      return;
    }
    stream_.async_read_some(room, [self = Self()](const ErrorCode& error, size_t n) {
      if (self->Proceed(error)) self->OnRead(n);
    });
  }

  size_t HeaderRoom() const { return context_->limits.request.maxHeader + 2; }

  void WaitReadable() {
    stream_.async_wait(boost::asio::socket_base::wait_read,
                       boost::asio::bind_allocator(WaitAllocator<void, StreamConnection>(*this),
                                                   [self = Self()](const ErrorCode& error) {
                                                     if (self->Proceed(error)) self->OnReadable();
                                                   }));
  }

  void OnReadable() {
    ErrorCode error;
    size_t n = stream_.read_some(input_.Room(HeaderRoom()), error);
    if (writer::WouldBlock(error)) {
      // A wake that found nothing (the wait may complete early, see ReactorSocket) leaves no
      // buffer with a connection that still waits for its request.
      if (input_.empty()) input_.Release();
      Read();
      return;
    }
    if (Proceed(error)) OnRead(n);
  }

  void OnRead(size_t n) {
    input_.Commit(n);
    lastActivity_ = Clock::now();
    if (phase_ == Phase::kLinger) {
      input_.Discard();
      Read();
      return;
    }
    Process();
  }

  // Answers a request the transport cannot go on with.
  void Refuse(int status) {
    if (!x_) x_ = AcquireExchange();
    // Refused before its first byte counted as a request: the refusal starts it.
    if (phase_ == Phase::kIdle) x_->x.started = Clock::now();
    Exchange& x = Prepare();
    AnswerRefusal(x, status);
    if (status == kServiceUnavailable) x.response.Add("Retry-After", "1");
    Conclude(/*refused=*/true);
  }

  void Dispatch() {
    RunPipeline(Prepare());
    ++requests_;
    Conclude(/*refused=*/false);
  }

  // What the pipeline and the access log learn from the transport.
  Exchange& Prepare() {
    Exchange& x = x_->x;
    x.endpoint = context_->endpoint.get();
    FormatPeer(x_->remote);
    x.remote = x_->remote;
    // No read since the one that completed the request is older than it.
    x.request.arrived = stream_.Arrived();
    // The host the request names must be one the handshake's certificate was chosen for.
    if constexpr (Stream::kSecure) x.serverName = stream_.ServerName();
    return x;
  }

  // Decides whether the connection carries on after the answer, and sends it.
  void Conclude(bool refused) {
    Exchange& x = x_->x;
    const Request& request = x.request;
    const bool bodyLeft = !x_->reader.complete();
    KeepAliveFacts facts;
    facts.requested = request.keepAlive;
    facts.requests = requests_;
    facts.maxRequests = context_->limits.keepAliveMax;
    facts.status = x.response.status;
    facts.refused = refused;
    facts.ending = lastRequest_ || mprIsStopping();
    if (bodyLeft && request.framing == BodyFraming::kLength) {
      facts.bodyStillDue = request.contentLength - request.bodyBytes;
    }
    x.response.close = x.response.close || !KeepAlive(facts);
    answered_ = true;
    x_->bodyAtAnswer = request.bodyBytes;
    // The client waits for a go-ahead before it sends a body we will read (and drop).
    continueFirst_ = bodyLeft && request.expectContinue && !x.response.close;
    Respond();
  }

  void Respond() {
    phase_ = Phase::kRespond;
    host_.Set(HTTP_STATE_RUNNING);
    x_->head.clear();
    if (continueFirst_) x_->head = kContinue;
    x_->x.response.Serialize(x_->x.request.version == 10, x_->head);
    x_->write.head = &x_->head;
    x_->write.response = &x_->x.response;
    AsyncWriteResponse(stream_, x_->write, WriteDone{this, nullptr});
  }

  void OnWritten() {
    Exchange& x = x_->x;
    x.bytesSent = x_->head.size() + (x.response.HasBody() ? x.response.ContentLength() : 0);
    LogAccess(x);
    const bool keepAlive = !x.response.close;
    const bool bodyLeft = !x_->reader.complete();
    x.Clear();
    x_->write.chunk.reset();
    continueFirst_ = false;
    switch (AfterWrite(keepAlive, bodyLeft, !input_.empty())) {
      case AfterResponse::kClose:
        host_.Set(HTTP_STATE_COMPLETE);
        Close();
        return;
      case AfterResponse::kLinger:
        host_.Set(HTTP_STATE_COMPLETE);
        Linger();
        return;
      case AfterResponse::kDrainBody:
        NoDelay();
        phase_ = Phase::kBody;
        host_.Set(HTTP_STATE_CONTENT);
        UpdateTimer();
        Process();
        return;
      case AfterResponse::kNextRequest:
        NoDelay();
        FinishRequest();
        return;
    }
  }

  void FinishRequest() {
    host_.Set(HTTP_STATE_COMPLETE);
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
    stream_.SetNoDelay();
  }

  // After a response that ends the connection, unread request bytes would make the kernel
  // reset the connection and could destroy the response before the client read it. Half-close
  // (after close_notify on TLS) and drain for a moment instead.
  void Linger() {
    stream_.ShutdownSend();
    phase_ = Phase::kLinger;
    host_.Set(HTTP_STATE_BEGIN);
    since_ = Clock::now();
    x_.reset();
    UpdateTimer();
    input_.Discard();
    Read();
  }

  // A stop closes the connections that wait for their next request, but one accepted just
  // before it has not sent its first request yet only because the client had no time to: its
  // request is in flight (on a reload, the replacement serves every later connection), so it
  // is answered and the connection closed after it. The parse timeout still bounds a client
  // that sends nothing; the end of the runtime closes everything.
  void CloseUnlessFirstRequestIsUnderWay() {
    const bool fresh = requests_ == 0 && (phase_ == Phase::kHandshake || phase_ == Phase::kIdle);
    if (fresh && !mprIsStopping() && !context_->state->shutDown.load()) {
      lastRequest_ = true;
      return;
    }
    Close();
  }

  // HTTP/2 ---------------------------------------------------------------------------------
  // The connection hands its stream to an Http2Pump, which drives it from then on.
  template <class>
  friend class Http2Pump;
  // How long an HTTP/2 connection waits for its client before it gives memory back.
  static constexpr auto kHttp2Rest = std::chrono::milliseconds(100);

  // Whether the endpoint's hosts take HTTP/2 with prior knowledge (the default host decides,
  // as no request has named one yet).
  bool OffersHttp2() const {
    const auto& hosts = context_->endpoint->data->hosts;
    return !hosts.empty() && hosts.front()->data->http2;
  }

  void EnterHttp2() {
    std::string_view serverName;
    bool adequate = true;
    if constexpr (Stream::kSecure) {
      serverName = stream_.ServerName();
      adequate = stream_.AdequateForHttp2();
    }
    h2_ = std::make_unique<Http2Pump<StreamConnection>>(*this, *context_, Peer(), serverName);
    phase_ = Phase::kHttp2;
    x_.reset();
    NoDelay();
    h2_->Start(adequate, lastRequest_);
  }

  // A connection that waited for its client for a while, with no stream open, gives back its
  // session's buffers and its output buffer: an idle one holds only its state. The client's
  // next bytes bring them back.
  void RestHttp2() {
    if (h2_->Rested() || Clock::now() < policy::After(lastActivity_, kHttp2Rest)) return;
    h2_->Rest();
  }

  // A stop: the client opens no new stream, those in flight finish, then the connection ends.
  void EndHttp2Gracefully() {
    if (!closed_) h2_->EndGracefully();
  }

  void NoteRead() { lastActivity_ = Clock::now(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    stream_.Close();
    x_.reset();
    h2_.reset();
    input_.Release();
    Unregister();
  }

  // Leaves the service's list and the endpoint's registry; the endpoint counted the connection
  // (and registered it) when it accepted it, so this runs once even if Begin never did.
  void Unregister() {
    if (listed_) {
      listed_ = false;
      host_.Withdraw(context_->http.get());
    }
    if (released_) return;
    released_ = true;
    std::optional<boost::asio::ip::address> client;
    if (clientCounted_) client = peer_.ToAddress();
    context_->state->Release(*this, *shard_, client ? &*client : nullptr);
  }

  static constexpr int kDebugLevel = 4;

  Stream stream_;
  // Shared by the connections of one start of the endpoint: a restart decodes new limits
  // while old connections live.
  std::shared_ptr<const ConnectionContext> context_;
  EndpointState::Shard* shard_;
  HostRecord host_;
  // Kept from the accept when the endpoint counts connections per client, else looked up when
  // first needed.
  PeerAddress peer_;
  int refusal_;
  // One bit each, as they are many and every idle connection keeps them.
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

  uint64_t requests_ = 0;
  // When the connection was accepted (bounding the handshake and the wait for the first
  // request) and, once it lingers, when the lingering began: the phases never overlap.
  TimePoint since_{};
  TimePoint lastActivity_{};

  // Room for the wait for the next request (see WaitAllocator).
  alignas(void*) unsigned char waitRoom_[kWaitOperationSize];
  InputBuffer input_;
  ExchangePtr x_;
  std::unique_ptr<Http2Pump<StreamConnection>> h2_;
};

}  // namespace appweb::http
