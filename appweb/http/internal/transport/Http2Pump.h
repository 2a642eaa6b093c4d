#pragma once
// The HTTP/2 mode of a connection: it hands the connection's stream to an HTTP/2 session, reads
// what the client sends into the session and writes what the session produces, one operation
// at a time (a TLS stream takes no more), until the session is finished. The host sees the
// connection busy while streams are open and idle between them.
//
// `Owner` is the StreamConnection that switched to HTTP/2 (after ALPN "h2" or the client's
// preface): the pump uses its stream, its input buffer, its host record and its closing, and
// the owner keeps the pump until it closes.
//
// REQUIRES: every member runs on the stream's executor.

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "appweb/http/internal/transport/ConnectionLimits.h"
#include "appweb/http/internal/transport/Http2Session.h"
#include "appweb/http/internal/transport/InputBuffer.h"
#include "appweb/http/internal/transport/Listener.h"
#include "appweb/http/internal/transport/ResponseWriter.h"
#include "appweb/tls/internal/SocketBio.h"

namespace appweb::http {

// What bounds an HTTP/2 session of a connection made in `context`.
inline Http2Limits Http2LimitsOf(const ConnectionContext& context) {
  Http2Limits limits;
  limits.maxStreams = context.limits.keepAliveMax;
  limits.maxBody = CurrentBodyLimit(*context.endpoint->limits);
  limits.maxHeader = context.limits.request.maxHeader;
  limits.maxHeaderLines = context.limits.request.maxHeaderLines;
  limits.maxUri = context.limits.request.maxUri;
  return limits;
}

template <class Owner>
class Http2Pump {
 public:
  using ErrorCode = boost::system::error_code;

  static constexpr size_t kReadSize = 16 * 1024;
  // A write of this much makes one send over TLS, a segment as large as one gets; a turn of
  // the loop takes a few of them (about 1 MiB).
  static constexpr size_t kWriteSize = tls::kSendText;
  static constexpr int kWritesAtOnce = (1 << 20) / kWriteSize;
  static constexpr uint32_t kInadequateSecurity = 0xc;

  Http2Pump(Owner& owner, const ConnectionContext& context, std::string peer,
            std::string_view serverName)
      : owner_(owner),
        remote_(std::move(peer)),
        serverName_(serverName),
        session_(context.endpoint.get(), remote_, Http2LimitsOf(context), serverName_) {}

  // Starts with what the connection read already (the client's preface, perhaps more).
  // `adequate` false: the TLS session is one HTTP/2 forbids, which ends the connection with
  // INADEQUATE_SECURITY. `lastRequest`: the endpoint stopped before the session began.
  void Start(bool adequate, bool lastRequest) {
    if (!adequate) session_.Fail(kInadequateSecurity);
    InputBuffer& input = owner_.input_;
    if (!input.empty()) {
      readDone_ = !session_.Receive(input.unread(), owner_.stream_.Arrived());
      input.Discard();
    }
    if (lastRequest) session_.Shutdown();
    Pump();
  }

  // Whether Rest ran since the connection was last active.
  bool Rested() const { return rested_; }

  // Gives back the session's buffers and the output buffer, when the pump waits for its client
  // with no stream open; the client's next bytes bring them back.
  void Rest() {
    rested_ = true;
    if (waiting_ && session_.Rest()) std::string().swap(out_);
  }

  // A stop: the client opens no new stream, those in flight finish, then the connection ends.
  void EndGracefully() {
    session_.Shutdown();
    if constexpr (Owner::StreamType::kHttp2) {
      if (waiting_) owner_.stream_.CancelWait();
    }
  }

 private:
  // Moves bytes until an operation must wait or the session is finished.
  void Pump() {
    auto& stream = owner_.stream_;
    InputBuffer& input = owner_.input_;
    int writesAtOnce = 0;
    rested_ = false;
    while (!owner_.closed_ && !busy_) {
      owner_.host_.Set(session_.OpenStreams() > 0 ? HTTP_STATE_RUNNING : HTTP_STATE_BEGIN);
      owner_.UpdateTimer();
      out_.clear();
      if (session_.Produce(out_, kWriteSize) > 0) {
        // A client that reads as fast as the session produces would hold the loop: past a few
        // writes the next one goes through it, and the loop's other connections have their turn.
        if (++writesAtOnce > kWritesAtOnce) {
          GoOnLater(/*writeFirst=*/true);
          return;
        }
        if (!WriteAtOnce()) return;
        continue;
      }
      if (readDone_ || session_.Finished() || !session_.WantsRead()) {
        owner_.Close();
        return;
      }
      // A client answered just now has rarely sent more yet: a read would find nothing, and
      // the wait for readability then costs a call of its own. After the loop's other
      // connections had their turn the read mostly finds what the client sent next.
      if (writesAtOnce > 0) {
        GoOnLater(/*writeFirst=*/false);
        return;
      }
      ErrorCode error;
      size_t n = stream.read_some(input.Room(kReadSize), error);
      if (writer::WouldBlock(error)) {
        WaitForClient();
        return;
      }
      if (!owner_.Proceed(error)) return;
      input.Commit(n);
      owner_.NoteRead();
      readDone_ = !session_.Receive(input.unread(), owner_.stream_.Arrived());
      input.Discard();
    }
  }

  // Writes what was produced without waiting, as far as the socket takes it: true when all of
  // it went, so that the pump goes on at once (with no trip through the loop); else the rest
  // is written asynchronously (or the connection has closed on an error).
  bool WriteAtOnce() {
    ErrorCode error;
    size_t n = owner_.stream_.write_some(boost::asio::buffer(out_), error);
    if (!error && n == out_.size()) {
      owner_.Touch();
      return true;
    }
    if (error && !writer::WouldBlock(error)) {
      owner_.Proceed(error);
      return false;
    }
    WriteRest(error ? 0 : n);
    return false;
  }

  void WriteRest(size_t written) {
    busy_ = true;
    boost::asio::async_write(owner_.stream_,
                             boost::asio::buffer(out_.data() + written, out_.size() - written),
                             [self = owner_.Self(), this](const ErrorCode& error, size_t) {
                               if (!self->Proceed(error)) return;
                               busy_ = false;
                               self->Touch();
                               Pump();
                             });
  }

  // Goes on once the loop's other connections had their turn: with the write of what was
  // produced, which gathers its records into few sends as the first try of any write does.
  void GoOnLater(bool writeFirst) {
    busy_ = true;
    boost::asio::post(owner_.stream_.get_executor(), [self = owner_.Self(), this, writeFirst] {
      if (self->closed_) return;
      busy_ = false;
      if (!writeFirst || WriteAtOnce()) Pump();
    });
  }

  void WaitForClient() {
    // A connection that waits for its client holds no input buffer.
    owner_.input_.Release();
    busy_ = waiting_ = true;
    owner_.stream_.async_wait(boost::asio::socket_base::wait_read,
                              [self = owner_.Self(), this](const ErrorCode& error) {
                                if (self->closed_) return;
                                busy_ = waiting_ = false;
                                // Cancelled to send a GOAWAY (see EndGracefully).
                                if (error == boost::asio::error::operation_aborted) {
                                  Pump();
                                  return;
                                }
                                if (self->Proceed(error)) Pump();
                              });
  }

  Owner& owner_;
  std::string remote_;  // these two before the session, which views them
  std::string serverName_;
  Http2Session session_;
  std::string out_;        // what is being written
  bool busy_ = false;      // a write or a wait is in flight
  bool waiting_ = false;   // ... and it is the wait for the client
  bool readDone_ = false;  // the session takes no more: what it has to say, then the end
  bool rested_ = false;    // Rest ran since the connection was last active
};

}  // namespace appweb::http
