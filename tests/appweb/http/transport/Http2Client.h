#pragma once
// An HTTP/2 client for tests: libnghttp2's own client session, driven with no socket, against
// an Http2Session directly or through the bytes a connection of the test's wrote.

#include <nghttp2/nghttp2.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appweb/http/internal/transport/Http2Session.h"

namespace appweb::http::testing {

// A client session of libnghttp2's own, wired to a server session with no socket between.
class Http2Client {
 public:
  struct Answer {
    std::map<std::string, std::string> fields;  // ":status" among them
    std::string body;
    uint32_t resetCode = 0;  // RST_STREAM's code, or the close's error code
    bool closed = false;
    int dataFrames = 0;
  };

  // `updatesWindows` false: the client never opens its windows again once the server used them.
  // `window`, when not 0: the size of the client's windows, the connection's and each stream's.
  explicit Http2Client(bool updatesWindows = true, int32_t window = 0) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &OnClose);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &OnFrame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, updatesWindows ? 0 : 1);
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry windows{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE,
                                         static_cast<uint32_t>(window)};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &windows, window != 0 ? 1 : 0);
    if (window != 0) nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, window);
  }
  ~Http2Client() { nghttp2_session_del(session_); }

  // Opens a stream with `fields` (pseudo-fields first, as given); returns its id.
  int32_t Request(const std::vector<std::pair<std::string, std::string>>& fields,
                  bool endStream = true) {
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                     value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    int32_t id = nghttp2_submit_headers(session_, endStream ? NGHTTP2_FLAG_END_STREAM : 0, -1,
                                        nullptr, nva.data(), nva.size(), nullptr);
    answers_[id];
    return id;
  }
  int32_t Get(const std::string& path, const std::string& method = "GET") {
    return Request(
        {{":method", method}, {":scheme", "https"}, {":authority", "h"}, {":path", path}});
  }

  // Moves bytes both ways until neither side has more to say.
  void Exchange(Http2Session& server) {
    for (int round = 0; round < 100000; ++round) {
      bool moved = false;
      const uint8_t* data = nullptr;
      for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
        moved = true;
        serverOpen_ =
            server.Receive({reinterpret_cast<const char*>(data), size_t(n)}) && serverOpen_;
      }
      std::string out;
      if (server.Produce(out, 64 * 1024) > 0) {
        moved = true;
        fromServer_ += out;
        nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(out.data()),
                                 out.size());
      }
      if (!moved) return;
    }
    ADD_FAILURE() << "the sessions never went quiet";
  }

  // Sends what the client has to say, and reads nothing back.
  void SendOnly(Http2Session& server) {
    const uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
      serverOpen_ = server.Receive({reinterpret_cast<const char*>(data), size_t(n)}) && serverOpen_;
    }
  }
  // Reads what the server has to say.
  void Deliver(Http2Session& server) {
    std::string out;
    server.Produce(out, 1 << 20);
    fromServer_ += out;
    nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }

  // What the client has to say, for a server behind a connection of the test's.
  std::string Outgoing() {
    std::string bytes;
    const uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
      bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    return bytes;
  }
  // Takes what such a server wrote.
  void Incoming(std::string_view bytes) {
    fromServer_ += bytes;
    nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size());
  }

  // Sends raw bytes (whole frames of the test's own making) to the server.
  void SendRaw(Http2Session& server, const std::string& bytes) {
    serverOpen_ = server.Receive(bytes) && serverOpen_;
  }

  // The GOAWAY frames the server sent, as (last stream id, error code), read from its bytes:
  // a client session stops reading once a GOAWAY left it nothing to do.
  std::vector<std::pair<int32_t, uint32_t>> Goaways() const {
    std::vector<std::pair<int32_t, uint32_t>> found;
    auto number = [&](size_t at, int bytes) {
      uint32_t n = 0;
      for (int i = 0; i < bytes; ++i) n = n << 8 | static_cast<uint8_t>(fromServer_[at + i]);
      return n;
    };
    for (size_t at = 0; at + 9 <= fromServer_.size();) {
      uint32_t length = number(at, 3);
      if (fromServer_[at + 3] == NGHTTP2_GOAWAY && at + 9 + 8 <= fromServer_.size()) {
        found.emplace_back(static_cast<int32_t>(number(at + 9, 4) & 0x7fffffff),
                           number(at + 13, 4));
      }
      at += 9 + length;
    }
    return found;
  }

  // How many frames of `type` with exactly `flags` the server sent.
  int FramesFromServer(uint8_t type, uint8_t flags) const {
    int count = 0;
    for (size_t at = 0; at + 9 <= fromServer_.size();) {
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(fromServer_[at + i]); };
      if (byte(3) == type && byte(4) == flags) ++count;
      at += 9 + (uint32_t{byte(0)} << 16 | uint32_t{byte(1)} << 8 | byte(2));
    }
    return count;
  }

  Answer& Of(int32_t id) { return answers_[id]; }
  bool serverOpen() const { return serverOpen_; }

  // The window of the whole connection, for what the client has not read yet.
  void SetConnectionWindow(int32_t bytes) {
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, bytes);
  }

  // The window each stream the client opens gives the server to begin with.
  void SetStreamWindow(uint32_t bytes) {
    nghttp2_settings_entry window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, bytes};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &window, 1);
  }

 private:
  static Http2Client& Of(void* user) { return *static_cast<Http2Client*>(user); }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* user) {
    Of(user)
        .answers_[frame->hd.stream_id]
        .fields[std::string(reinterpret_cast<const char*>(name), nameLength)] =
        std::string(reinterpret_cast<const char*>(value), valueLength);
    return 0;
  }
  static int OnData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length,
                    void* user) {
    Of(user).answers_[id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int OnClose(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    Answer& answer = Of(user).answers_[id];
    answer.closed = true;
    if (answer.resetCode == 0) answer.resetCode = code;
    return 0;
  }
  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Http2Client& self = Of(user);
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      self.answers_[frame->hd.stream_id].resetCode = frame->rst_stream.error_code;
    } else if (frame->hd.type == NGHTTP2_DATA) {
      ++self.answers_[frame->hd.stream_id].dataFrames;
    }
    return 0;
  }

  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Answer> answers_;
  bool serverOpen_ = true;
  std::string fromServer_;
};

}  // namespace appweb::http::testing
