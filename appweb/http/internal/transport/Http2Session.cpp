#include "appweb/http/internal/transport/Http2Session.h"

#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "appweb/http/internal/exchange/RequestFields.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/FileCache.h"
#include "appweb/http/internal/pipeline/LogAccess.h"
#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/http/internal/transport/Http2Memory.h"
#include "appweb/http/internal/transport/Http2ResponseFields.h"
#include "appweb/http/internal/transport/Pool.h"

namespace appweb::http {
namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// HPACK counts 32 bytes of overhead per field (RFC 7541 §4.1); the header limit counts alike.
constexpr uint32_t kFieldOverhead = 32;
constexpr size_t kFrameHeader = 9;
// The most a session that opened no stream keeps of what it received, to make itself again
// after a sleep (see Http2Session::Impl::received): a browser's preface, SETTINGS,
// WINDOW_UPDATE and PRIORITY frames take a few hundred bytes at most.
constexpr size_t kReplayLimit = 512;

// `n` in decimal, written into `room`.
template <size_t kRoom>
std::string_view Decimal(char (&room)[kRoom], uint64_t n) {
  const char* end = std::to_chars(room, room + kRoom, n).ptr;
  return {room, static_cast<size_t>(end - room)};
}

std::string_view View(const uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

}  // namespace

// One request stream and the exchange that answers it.
struct Http2Stream {
  // Streams come and go with every request, many in flight at once: their blocks are among
  // those the session heap keeps.
  static void* operator new(size_t size) {
    void* p = Http2Memory::GetSmall(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void* p) { Http2Memory::FreeSmall(p); }

  int32_t id = 0;
  ExchangePtr slot;
  uint32_t headerBytes = 0;
  uint32_t headerLines = 0;
  int refusal = 0;        // a status decided while the fields arrived (431, 414, 413)
  bool reset = false;     // malformed: RST_STREAM sent, nothing more to do
  bool answered = false;  // a response was submitted
  bool sawAuthority = false;
  uint64_t bodyLength = 0;   // the body bytes the answer sends
  size_t piece = 0;          // where the body goes on: this piece (see ReadBody) ...
  uint64_t withinPiece = 0;  // ... at this byte of it
  uint64_t sent = 0;         // body bytes sent
  // The client's window for the stream as a SETTINGS frame began.
  int32_t windowBeforeSettings = 0;
  // The values of the answer's :status and content-length, which its HEADERS frame refers to
  // until it is sent, as it does to the response's fields.
  char status[8];
  char length[24];
  // The session's open streams, linked so that its end finds them without a search over
  // stream ids (which a client chooses, up to 2^31).
  Http2Stream* previous = nullptr;
  Http2Stream* next = nullptr;
};

struct Http2Session::Impl {
  const HttpEndpoint* endpoint;
  std::string_view remote;
  std::string_view serverName;
  Http2Limits limits;
  Http2Memory memory;  // outlives the session, whose heap it is
  nghttp2_session* session = nullptr;
  uint64_t streamsStarted = 0;
  size_t openStreams = 0;
  Http2Stream* streams = nullptr;  // the open ones, newest first
  // The stream whose request fields are arriving, which spares each field a look-up by id.
  Http2Stream* receiving = nullptr;
  // When the bytes Receive is taking arrived, read once for the requests among them: the
  // epoch until one begins.
  std::chrono::steady_clock::time_point receivedAt{};
  bool shuttingDown = false;
  bool finalGoawaySent = false;
  // The highest stream id the client used, and the ids it skipped below it (ranges, oldest
  // first, a few at most): a request on a skipped id is a protocol error, while a HEADERS frame
  // for a stream that was opened and is closed may be late trailers and is dropped. libnghttp2
  // drops both, when the stream is no longer among the closed ones it keeps.
  int32_t highestStream = 0;
  std::vector<std::pair<int32_t, int32_t>> skippedStreams;
  // The client's initial stream window as a SETTINGS frame began.
  uint32_t initialWindowBeforeSettings = 0;
  // The control frame budget of the current window.
  int64_t windowStart = 0;
  uint32_t controlFrames = 0;
  std::vector<nghttp2_nv> nva;    // reused for every response
  std::string* output = nullptr;  // where Produce puts the bytes to send ...
  size_t outputEnd = 0;           // ... until it holds this many
  // A session that has opened no stream and received only connection frames can sleep while
  // its connection rests: libnghttp2's session (about 5 KB that it keeps for its whole life)
  // goes, and the bytes received so far make an equal one again when the client next sends.
  // Browsers open such connections ahead of their use. What the remade session produces from
  // them went out before the sleep. `replayable` ends with the first frame of another kind (a
  // stream's), or when the bytes pass kReplayLimit, and `received` is let go then.
  std::string received;
  bool replayable = true;
  bool replaying = false;  // Wake is feeding `received` to the new session
  // The client acknowledged our SETTINGS: it has said what a new connection says at once, and
  // a session that sleeps before then would be woken straight away.
  bool settingsAcknowledged = false;

  bool Asleep() const { return session == nullptr; }
  // libnghttp2's session, with the server's SETTINGS queued.
  void MakeSession();
  // Lets libnghttp2's session go (see `received`).
  void Sleep();
  // Makes it again from `received`; false when that failed, and the connection ends.
  bool Wake();
  void StopReplaying();

  static Impl& Of(void* user) { return *static_cast<Impl*>(user); }

  void Link(Http2Stream& stream) {
    stream.next = streams;
    if (streams != nullptr) streams->previous = &stream;
    streams = &stream;
    ++openStreams;
  }
  void Unlink(Http2Stream& stream) {
    (stream.previous != nullptr ? stream.previous->next : streams) = stream.next;
    if (stream.next != nullptr) stream.next->previous = stream.previous;
    --openStreams;
  }
  Http2Stream* StreamOf(int32_t id) {
    return static_cast<Http2Stream*>(nghttp2_session_get_stream_user_data(session, id));
  }
  // The stream `id` when its request fields are the ones arriving, which spares a look-up by id.
  Http2Stream* ReceivingStream(int32_t id) {
    return receiving != nullptr && receiving->id == id ? receiving : StreamOf(id);
  }

  // Callbacks -----------------------------------------------------------------------------

  static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* frame, void* user) {
    Impl& self = Of(user);
    if (self.replayable && !IsConnectionFrame(*frame)) self.replayable = false;
    if (frame->type == NGHTTP2_HEADERS) return self.NoteStreamId(frame->stream_id);
    if (frame->type == NGHTTP2_SETTINGS && (frame->flags & NGHTTP2_FLAG_ACK) == 0) {
      self.NoteWindowsBeforeSettings();
    }
    return 0;
  }

  static constexpr size_t kMaxSkippedRanges = 16;

  // The frames a sleeping session can be made again from: they change the connection's state
  // alone (PRIORITY only libnghttp2's tree of idle streams).
  static bool IsConnectionFrame(const nghttp2_frame_hd& frame) {
    switch (frame.type) {
      case NGHTTP2_SETTINGS:
      case NGHTTP2_PING:
      case NGHTTP2_PRIORITY:
        return true;
      case NGHTTP2_WINDOW_UPDATE:
        return frame.stream_id == 0;
      default:
        return false;
    }
  }

  int NoteStreamId(int32_t id) {
    if (id <= 0 || id % 2 == 0) return 0;  // libnghttp2 refuses those
    if (id > highestStream) {
      if (id > highestStream + 2) {
        if (skippedStreams.size() == kMaxSkippedRanges) {
          skippedStreams.erase(skippedStreams.begin());
        }
        skippedStreams.emplace_back(highestStream + 2, id - 2);
      }
      highestStream = id;
      return 0;
    }
    for (auto [low, high] : skippedStreams) {
      if (id >= low && id <= high) {
        Fail(NGHTTP2_PROTOCOL_ERROR);
        return NGHTTP2_ERR_CALLBACK_FAILURE;
      }
    }
    return 0;
  }

  void NoteWindowsBeforeSettings() {
    initialWindowBeforeSettings =
        nghttp2_session_get_remote_settings(session, NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE);
    for (Http2Stream* stream = streams; stream != nullptr; stream = stream->next) {
      stream->windowBeforeSettings =
          nghttp2_session_get_stream_remote_window_size(session, stream->id);
    }
  }

  // A new initial window that takes a stream's window past 2^31-1 is a connection error;
  // libnghttp2 resets that stream alone and leaves its window as it was, which tells it.
  bool SettingsKeepWindowsInRange() {
    const int64_t growth = int64_t{nghttp2_session_get_remote_settings(
                               session, NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE)} -
                           initialWindowBeforeSettings;
    if (growth <= 0) return true;
    for (Http2Stream* stream = streams; stream != nullptr; stream = stream->next) {
      const int32_t window = nghttp2_session_get_stream_remote_window_size(session, stream->id);
      if (window == stream->windowBeforeSettings &&
          stream->windowBeforeSettings + growth > NGHTTP2_MAX_WINDOW_SIZE) {
        Fail(NGHTTP2_FLOW_CONTROL_ERROR);
        return false;
      }
    }
    return true;
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl& self = Of(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto stream = std::make_unique<Http2Stream>();
    stream->id = frame->hd.stream_id;
    stream->slot = AcquireExchange();
    Exchange& x = stream->slot->x;
    x.request.Reset();
    x.request.version = 20;
    x.request.keepAlive = true;
    if (self.receivedAt == std::chrono::steady_clock::time_point{}) {
      self.receivedAt = std::chrono::steady_clock::now();
    }
    x.started = self.receivedAt;
    int32_t id = stream->id;
    self.receiving = stream.get();
    self.Link(*stream);
    nghttp2_session_set_stream_user_data(self.session, id, stream.release());
    ++self.streamsStarted;
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* user) {
    Impl& self = Of(user);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Http2Stream* stream = self.ReceivingStream(frame->hd.stream_id);
    // Trailers (a second header section) carry nothing the engine acts on.
    if (stream == nullptr || stream->reset || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
      return 0;
    }
    stream->headerBytes += static_cast<uint32_t>(nameLength + valueLength + kFieldOverhead);
    ++stream->headerLines;
    if (stream->headerBytes > self.limits.maxHeader ||
        stream->headerLines > self.limits.maxHeaderLines) {
      stream->refusal = kHeaderTooLarge;
      return 0;
    }
    return self.KeepField(*stream, View(name, nameLength), View(value, valueLength));
  }

  // A field is classified once (by its length, then its name) rather than compared in turn with
  // each name that means something here.
  int KeepField(Http2Stream& stream, std::string_view name, std::string_view value) {
    if (name.empty()) return 0;
    if (name.front() == ':') return KeepPseudoField(stream, name, value);
    Request& r = stream.slot->x.request;
    // The fields that frame an HTTP/1 message mean nothing here (libnghttp2 refuses those that
    // are not allowed) but for the host and the length; the rest mean what they mean on HTTP/1.
    switch (RequestField field = ClassifyRequestField(name)) {
      case RequestField::kHost:
        return KeepHost(stream, value, false);
      case RequestField::kContentLength:
        KeepContentLength(stream, value);
        return 0;
      default:
        if (!IsFramingRequestField(field)) KeepRequestField(r, field, value);
        return 0;
    }
  }

  int KeepPseudoField(Http2Stream& stream, std::string_view name, std::string_view value) {
    Request& r = stream.slot->x.request;
    if (name == ":method") {
      r.method.assign(value);
    } else if (name == ":path") {
      // libnghttp2 checks a target's characters but lets a fragment through, which no request
      // carries on the wire: the request is malformed (a stream error, not a 400).
      if (value.find('#') != std::string_view::npos) {
        return ResetStream(stream, NGHTTP2_PROTOCOL_ERROR);
      }
      if (value.size() > limits.maxUri) stream.refusal = kUriTooLong;
      r.target.assign(value);
    } else if (name == ":authority") {
      // An :authority carries no userinfo (the one use of '@' in an authority).
      if (value.find('@') != std::string_view::npos) {
        return ResetStream(stream, NGHTTP2_PROTOCOL_ERROR);
      }
      return KeepHost(stream, value, true);
    }
    return 0;
  }

  // Both :authority and Host may be sent; a request whose two names for its host disagree is
  // malformed.
  int KeepHost(Http2Stream& stream, std::string_view value, bool authority) {
    Request& r = stream.slot->x.request;
    if ((authority || stream.sawAuthority || r.hostFields > 0) && !r.host.empty() &&
        r.host != value) {
      return ResetStream(stream, NGHTTP2_PROTOCOL_ERROR);
    }
    if (authority) stream.sawAuthority = true;
    if (!authority) ++r.hostFields;
    r.host.assign(value);
    return 0;
  }

  // libnghttp2 checks the value and holds DATA to it.
  void KeepContentLength(Http2Stream& stream, std::string_view value) {
    Request& r = stream.slot->x.request;
    uint64_t n = 0;
    for (char c : value) n = n * 10 + static_cast<uint64_t>(c - '0');
    r.contentLength = n;
    r.framing = n > 0 ? BodyFraming::kLength : BodyFraming::kNone;
    if (limits.maxBody != 0 && n > limits.maxBody) stream.refusal = kPayloadTooLarge;
  }

  int ResetStream(Http2Stream& stream, uint32_t code) {
    stream.reset = true;
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream.id, code);
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl& self = Of(user);
    if (!self.CountControlFrame(*frame)) return NGHTTP2_ERR_CALLBACK_FAILURE;
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      self.settingsAcknowledged = true;
    }
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0 &&
        !self.SettingsKeepWindowsInRange()) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      if (Http2Stream* stream = self.ReceivingStream(frame->hd.stream_id)) self.Answer(*stream);
    }
    return 0;
  }

  // Counts the frames that cost work and carry no request; false once the window's budget is
  // spent, which ends the connection with ENHANCE_YOUR_CALM.
  bool CountControlFrame(const nghttp2_frame& frame) {
    bool control = false;
    switch (frame.hd.type) {
      case NGHTTP2_SETTINGS:
      case NGHTTP2_PING:
        control = (frame.hd.flags & NGHTTP2_FLAG_ACK) == 0;
        break;
      case NGHTTP2_PRIORITY:
      case NGHTTP2_WINDOW_UPDATE:
      case NGHTTP2_RST_STREAM:
        control = true;
        break;
      case NGHTTP2_DATA:
        control = frame.hd.length == 0 && (frame.hd.flags & NGHTTP2_FLAG_END_STREAM) == 0;
        break;
      default:
        break;
    }
    if (!control || replaying) return true;
    int64_t now = limits.nowMs();
    if (now - windowStart >= limits.controlWindowMs) {
      windowStart = now;
      controlFrames = 0;
    }
    if (++controlFrames <= limits.maxControlFrames) return true;
    Fail(NGHTTP2_ENHANCE_YOUR_CALM);
    return false;
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t streamId, const uint8_t*, size_t length,
                         void* user) {
    Impl& self = Of(user);
    if (Http2Stream* stream = self.StreamOf(streamId)) {
      stream->slot->x.request.bodyBytes += length;
      // A body without a length that grows past the limit is refused on the spot: the answer
      // may be sent already, so the stream is reset rather than answered again.
      if (self.limits.maxBody != 0 && stream->slot->x.request.bodyBytes > self.limits.maxBody &&
          !stream->reset) {
        self.ResetStream(*stream, NGHTTP2_CANCEL);
      }
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t streamId, uint32_t, void* user) {
    Impl& self = Of(user);
    std::unique_ptr<Http2Stream> stream(self.StreamOf(streamId));
    if (!stream) return 0;
    nghttp2_session_set_stream_user_data(self.session, streamId, nullptr);
    self.Unlink(*stream);
    if (self.receiving == stream.get()) self.receiving = nullptr;
    // The exchange goes back to the pool with the stream, which clears it.
    if (stream->answered) {
      Exchange& x = stream->slot->x;
      x.bytesSent = stream->sent;
      LogAccess(x);
    }
    return 0;
  }

  // The body as pieces: a multipart answer's own, or one piece of text or of the file.
  static BodyPiece WholeBody(const Response& response) {
    BodyPiece whole;
    if (response.file.get() >= 0) {
      whole.fileOffset = response.fileOffset;
      whole.fileLength = response.fileLength;
    } else {
      whole.textLength = response.body.size();
    }
    return whole;
  }

  // How much of the body the next DATA frame carries: libnghttp2 asks with the room the
  // windows and the frame size leave, and SendData writes the frame into the output itself, so
  // the body is copied once, from the response or the file to the bytes being sent.
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t*, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void* user) {
    auto& stream = *static_cast<Http2Stream*>(source->ptr);
    const uint64_t left = stream.bodyLength - stream.sent;
    const uint64_t size = std::min({uint64_t{length}, left, Of(user).RoomBeforeOutputEnd()});
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (left <= size) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  }

  // The payload that makes the next DATA frame end the output exactly at its end. The output
  // goes out in TLS records of a fixed size: ending it on a boundary of theirs (a multiple of
  // the record size) spares a record that would carry only the bytes spilling over. No bound
  // when the room left would make a frame too small to be worth one: it spills over then.
  uint64_t RoomBeforeOutputEnd() const {
    constexpr size_t kSmallestCut = 1024;
    if (output == nullptr || output->size() + kFrameHeader + kSmallestCut > outputEnd) {
      return UINT64_MAX;
    }
    return outputEnd - output->size() - kFrameHeader;
  }

  static int SendData(nghttp2_session*, nghttp2_frame* frame, const uint8_t* header, size_t length,
                      nghttp2_data_source* source, void* user) {
    std::string& out = *Of(user).output;
    auto& stream = *static_cast<Http2Stream*>(source->ptr);
    const size_t start = out.size();
    const size_t padding = frame->data.padlen;
    out.append(reinterpret_cast<const char*>(header), kFrameHeader);
    if (padding > 0) out.push_back(static_cast<char>(padding - 1));
    const size_t at = out.size();
    out.resize(at + length + (padding > 1 ? padding - 1 : 0));
    if (!CopyBody(stream, out.data() + at, length)) {
      // A file that shrank under the answer cannot keep its promised length: the stream ends
      // in error rather than with a short body.
      out.resize(start);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    stream.sent += length;
    // libnghttp2 would go on with the next DATA frame within the same call.
    return out.size() >= Of(user).outputEnd ? NGHTTP2_ERR_PAUSE : 0;
  }

  // Copies the next `length` bytes of the stream's body to `buffer`; false when the file ended
  // or failed first.
  static bool CopyBody(Http2Stream& stream, char* buffer, size_t length) {
    const Response& response = stream.slot->x.response;
    const size_t pieces = response.pieces.empty() ? 1 : response.pieces.size();
    size_t filled = 0;
    while (filled < length && stream.piece < pieces) {
      const BodyPiece piece =
          response.pieces.empty() ? WholeBody(response) : response.pieces[stream.piece];
      const uint64_t at = stream.withinPiece;
      size_t room = length - filled;
      if (at < piece.textLength) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(room, piece.textLength - at));
        std::memcpy(buffer + filled, response.body.data() + piece.textAt + at, n);
        filled += n;
        stream.withinPiece += n;
      } else if (at - piece.textLength < piece.fileLength) {
        uint64_t fileAt = at - piece.textLength;
        size_t want = static_cast<size_t>(std::min<uint64_t>(room, piece.fileLength - fileAt));
        ssize_t got = ::pread(response.file.get(), buffer + filled, want,
                              static_cast<off_t>(piece.fileOffset + fileAt));
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
        stream.withinPiece += static_cast<uint64_t>(got);
      } else {
        ++stream.piece;
        stream.withinPiece = 0;
      }
    }
    return filled == length;
  }

  // The request's header section is complete: the pipeline decides the answer.
  void Answer(Http2Stream& stream) {
    if (stream.reset || stream.answered) return;
    Exchange& x = stream.slot->x;
    x.endpoint = endpoint;
    x.remote = remote;
    x.serverName = serverName;
    if (stream.refusal != 0) {
      AnswerRefusal(x, stream.refusal);
    } else {
      RunPipeline(x);
    }
    Submit(stream);
    if (limits.maxStreams != 0 && streamsStarted >= limits.maxStreams) Shutdown();
  }

  // Appends a field for the response's HEADERS, which libnghttp2 serialises when it sends the
  // frame, from the bytes the field refers to: those of a response stay with the stream's
  // exchange until the stream closes, and the frame of a closed stream is never sent. A name
  // libnghttp2 is given as it is must be lower case; it copies and lowers any other.
  void AddField(std::string_view name, std::string_view value, bool lowered) {
    const uint8_t flags = NGHTTP2_NV_FLAG_NO_COPY_VALUE |
                          (lowered ? NGHTTP2_NV_FLAG_NO_COPY_NAME : NGHTTP2_NV_FLAG_NONE);
    nva.push_back({const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(name.data())),
                   const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(value.data())),
                   name.size(), value.size(), flags});
  }

  void Submit(Http2Stream& stream) {
    const Response& response = stream.slot->x.response;
    nva.clear();
    AddField(":status", Decimal(stream.status, static_cast<uint64_t>(response.status)), true);
    // A field that belongs to the connection or frames the message is the session's to send.
    response.ForEachField([&](std::string_view name, std::string_view value) {
      if (std::string_view wire = StaticWireName(name); !wire.empty()) {
        AddField(wire, value, true);
      } else if (!IsReservedOnHttp2(name)) {
        AddField(name, value, false);
      }
    });
    bool bodyless = response.status == 304 || response.status == 204 || response.status < 200;
    if (!bodyless) {
      AddField("content-length", Decimal(stream.length, response.ContentLength()), true);
    }
    stream.answered = true;
    stream.bodyLength = bodyless || !response.HasBody() ? 0 : response.ContentLength();
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = &Impl::ReadBody;
    nghttp2_submit_response(session, stream.id, nva.data(), nva.size(),
                            stream.bodyLength > 0 ? &body : nullptr);
  }

  void Shutdown() {
    if (shuttingDown) return;
    shuttingDown = true;
    nghttp2_submit_shutdown_notice(session);
  }

  void Fail(uint32_t code) {
    shuttingDown = true;
    finalGoawaySent = true;
    nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session), code, nullptr, 0);
  }

  // After the shutdown notice, the final GOAWAY goes once no stream is in flight.
  void FinishShutdown() {
    if (!shuttingDown || finalGoawaySent || openStreams > 0) return;
    if (nghttp2_session_want_write(session)) return;  // the notice itself is not out yet
    finalGoawaySent = true;
    nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session), NGHTTP2_NO_ERROR,
                          nullptr, 0);
  }
};

namespace {

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Callbacks {
  nghttp2_session_callbacks* callbacks = nullptr;
  Callbacks() {
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks,
                                                          &Http2Session::Impl::OnBeginFrame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks,
                                                            &Http2Session::Impl::OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Session::Impl::OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks,
                                                         &Http2Session::Impl::OnFrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                              &Http2Session::Impl::OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks,
                                                           &Http2Session::Impl::OnStreamClose);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, &Http2Session::Impl::SendData);
  }
  ~Callbacks() { nghttp2_session_callbacks_del(callbacks); }
};

// The callbacks are the same for every session: made once.
const nghttp2_session_callbacks* SharedCallbacks() {
  static const Callbacks shared;
  return shared.callbacks;
}

}  // namespace

void Http2Session::Impl::MakeSession() {
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // A client may not make the server queue answers to its SETTINGS and PINGs without end.
  nghttp2_option_set_max_outbound_ack(option, 64);
  nghttp2_option_set_max_settings(option, 32);
  // Closed streams stay (libnghttp2 keeps as many as streams may be open at once): without
  // them it cannot tell DATA on a closed stream, which must be refused with STREAM_CLOSED,
  // from DATA on a stream the server reset, which must be dropped.
  nghttp2_session_server_new3(&session, SharedCallbacks(), this, option, memory.Hooks());
  memory.SessionMade();
  nghttp2_option_del(option);
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits.maxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits.maxHeader},
  };
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

void Http2Session::Impl::Sleep() {
  memory.DeleteSession(session);
  session = nullptr;
  std::vector<nghttp2_nv>().swap(nva);
  received.shrink_to_fit();
}

bool Http2Session::Impl::Wake() {
  MakeSession();
  // The frames were counted against the control frame budget when they first came.
  replaying = true;
  ssize_t used = nghttp2_session_mem_recv(
      session, reinterpret_cast<const uint8_t*>(received.data()), received.size());
  replaying = false;
  const uint8_t* data = nullptr;
  while (nghttp2_session_mem_send(session, &data) > 0) {
  }
  if (used == static_cast<ssize_t>(received.size())) return true;
  // The same bytes were taken before: a session that takes them differently now cannot go on.
  Fail(NGHTTP2_INTERNAL_ERROR);
  return false;
}

void Http2Session::Impl::StopReplaying() {
  replayable = false;
  std::string().swap(received);
}

Http2Session::Http2Session(const HttpEndpoint* endpoint, std::string_view remote,
                           const Http2Limits& limits, std::string_view serverName)
    : impl_(std::make_unique<Impl>()) {
  impl_->endpoint = endpoint;
  impl_->remote = remote;
  impl_->serverName = serverName;
  impl_->limits = limits;
  if (impl_->limits.nowMs == nullptr) impl_->limits.nowMs = &SteadyMs;
  impl_->MakeSession();
  impl_->windowStart = impl_->limits.nowMs();
}

Http2Session::~Http2Session() {
  // Streams still open own their exchanges.
  impl_->receiving = nullptr;
  while (Http2Stream* stream = impl_->streams) {
    nghttp2_session_set_stream_user_data(impl_->session, stream->id, nullptr);
    impl_->Unlink(*stream);
    delete stream;
  }
  if (!impl_->Asleep()) nghttp2_session_del(impl_->session);
}

Http2Session::Preface Http2Session::LooksLikePreface(std::string_view firstBytes) {
  size_t n = std::min(firstBytes.size(), kPreface.size());
  if (firstBytes.substr(0, n) != kPreface.substr(0, n)) return Preface::kNo;
  return n == kPreface.size() ? Preface::kYes : Preface::kMaybe;
}

bool Http2Session::Receive(std::string_view bytes, ReceiveTime arrived) {
  if (impl_->Asleep() && !impl_->Wake()) return false;
  if (impl_->replayable) {
    if (impl_->received.size() + bytes.size() <= kReplayLimit) {
      impl_->received.append(bytes);
    } else {
      impl_->StopReplaying();
    }
  }
  // The requests that came in together are answered as of one moment: each file they name is
  // looked at once for all of them.
  FileCache::Moment moment(FileCache::ForThisThread(), arrived);
  impl_->receivedAt = {};
  ssize_t used = nghttp2_session_mem_recv(
      impl_->session, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (used < 0) {
    // libnghttp2 has queued the GOAWAY for a protocol error itself; anything else ends the
    // connection with one of ours.
    if (!nghttp2_session_want_write(impl_->session)) {
      impl_->Fail(used == NGHTTP2_ERR_BAD_CLIENT_MAGIC ? NGHTTP2_PROTOCOL_ERROR
                                                       : NGHTTP2_INTERNAL_ERROR);
    }
    impl_->shuttingDown = impl_->finalGoawaySent = true;
    return false;
  }
  if (!impl_->replayable && !impl_->received.empty()) impl_->StopReplaying();
  impl_->FinishShutdown();
  // libnghttp2 answers many protocol errors with a GOAWAY of its own and reads no further.
  return WantsRead();
}

size_t Http2Session::Produce(std::string& out, size_t max) {
  // A session goes to sleep with nothing to send.
  if (impl_->Asleep()) return 0;
  const size_t before = out.size();
  // DATA frames go to `out` through SendData, the other frames through mem_send's result.
  impl_->output = &out;
  impl_->outputEnd = before + max;
  while (out.size() - before < max) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(impl_->session, &data);
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  impl_->output = nullptr;
  impl_->FinishShutdown();
  return out.size() - before;
}

bool Http2Session::WantsRead() const {
  return impl_->Asleep() || nghttp2_session_want_read(impl_->session) != 0;
}

bool Http2Session::WantsWrite() const {
  return !impl_->Asleep() && nghttp2_session_want_write(impl_->session) != 0;
}

size_t Http2Session::OpenStreams() const {
  return impl_->openStreams;
}

bool Http2Session::Rest() {
  if (impl_->Asleep()) return true;
  if (impl_->openStreams > 0 || WantsWrite() || !WantsRead()) return false;
  if (impl_->replayable && impl_->settingsAcknowledged && !impl_->shuttingDown) {
    impl_->Sleep();
    return true;
  }
  impl_->memory.Rest();
  std::vector<nghttp2_nv>().swap(impl_->nva);
  return true;
}

bool Http2Session::Asleep() const {
  return impl_->Asleep();
}

void Http2Session::Shutdown() {
  // A session that sleeps was made again from bytes Wake accepted before: it wakes the same.
  if (impl_->Asleep() && !impl_->Wake()) return;
  impl_->Shutdown();
  impl_->FinishShutdown();
}

void Http2Session::Fail(uint32_t errorCode) {
  if (impl_->Asleep() && !impl_->Wake()) return;
  impl_->Fail(errorCode);
}

}  // namespace appweb::http
