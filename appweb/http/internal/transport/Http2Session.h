#pragma once
// HTTP/2 over bytes (RFC 9113), with libnghttp2 for frames, HPACK and stream states. The
// session knows no socket: the transport hands it what it read and sends what it produces, so
// the same session serves TLS (ALPN "h2") and plain connections (prior knowledge), and a test
// drives it with a client session and no socket at all.
//
// Each request stream becomes an Exchange for the same pipeline phases as HTTP/1: the answer
// is decided when the request's header section is complete (the engine never reads request
// bodies, it counts and drops them), and a file body goes out in DATA frames read from the
// file as the stream and connection windows open, never copied whole into memory.
//
// Threads: one session belongs to one connection and runs on its loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "appweb/http.h"
#include "appweb/runtime/internal/ReceiveStamp.h"

namespace appweb::http {

// What bounds one HTTP/2 connection; the defaults are those of an endpoint without Limit*
// directives.
struct Http2Limits {
  uint32_t maxConcurrentStreams = 100;
  uint64_t maxStreams = 0;       // requests per connection (LimitKeepAlive); 0: no limit
  uint64_t maxBody = 0;          // request body bytes per stream; 0: no limit
  uint32_t maxHeader = 8192;     // decoded fields of one request, in bytes
  uint32_t maxHeaderLines = 64;  // fields of one request
  uint32_t maxUri = 4096;        // the :path
  // Frames that cost the server work and carry nothing a request needs (SETTINGS, PING,
  // PRIORITY, empty DATA, WINDOW_UPDATE, RST_STREAM) allowed per window before the connection
  // is ended with ENHANCE_YOUR_CALM.
  uint32_t maxControlFrames = 1000;
  uint32_t controlWindowMs = 1000;
  // The clock of that window, in milliseconds; null: the steady clock.
  int64_t (*nowMs)() = nullptr;
};

class Http2Session {
 public:
  // `endpoint` must outlive the session (the connection holds it); `remote` is the client's
  // address as the access log writes it and `serverName` the name the TLS handshake was for
  // (empty on plain connections), both held by the connection too.
  Http2Session(const HttpEndpoint* endpoint, std::string_view remote, const Http2Limits& limits,
               std::string_view serverName = {});
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Whether the client's first bytes can still be, or are, the HTTP/2 connection preface:
  // kMaybe until enough arrived to tell.
  enum class Preface { kNo, kMaybe, kYes };
  static Preface LooksLikePreface(std::string_view firstBytes);

  // Takes bytes from the client. Returns false when the session reads no more: a connection
  // error, or the end of a shutdown. The GOAWAY that says why is among the bytes Produce
  // gives; once they are sent, Finished() holds and the connection closes. `arrived`: when
  // the bytes reached the server, if the transport knows (the requests they complete are
  // answered as of an instant after it).
  bool Receive(std::string_view bytes, ReceiveTime arrived = kNoStamp);

  // Appends the next bytes to send to `out`, at most about `max`. Returns the count appended;
  // 0 when there is nothing to send until more is received (or the windows open).
  size_t Produce(std::string& out, size_t max);

  // True while the session expects more from the client.
  bool WantsRead() const;
  // True while it has something to send.
  bool WantsWrite() const;
  // True when the connection may close: nothing more to read or to write.
  bool Finished() const { return !WantsRead() && !WantsWrite(); }

  // The streams with a request in progress (received, or being answered). A session with none
  // is idle for the host's idle wait.
  size_t OpenStreams() const;

  // Gives back the memory an idle session can do without until the client sends again: the
  // frame buffer's pages and those of empty tables; and all of libnghttp2's session once the
  // client has acknowledged the server's SETTINGS, while it has opened no stream and sent only
  // a few connection frames (the session is made again from them when the client sends). Returns
  // false, doing nothing, while a stream is open or there is something to send. REQUIRES: no call
  // into the session is under way.
  bool Rest();
  // Whether the last Rest let libnghttp2's session go, and the client has sent nothing since.
  bool Asleep() const;

  // Starts a graceful end: a GOAWAY with the highest stream id now, so that the client opens no
  // new stream; once the streams in flight are answered the second GOAWAY (with the last id
  // processed) follows and the session finishes.
  void Shutdown();

  // Ends at once with GOAWAY and `errorCode` (an RFC 9113 error code).
  void Fail(uint32_t errorCode);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace appweb::http
