#pragma once
// A client of its own making on a plain socket, for tests that send HTTP/2 no ordinary client
// sends: frames written by hand, header blocks built byte by byte (HPACK literals without
// indexing), and the server's frames read back whole, its header blocks decoded.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appweb::testing {

class RawHttp2Client {
 public:
  struct Frame {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t stream = 0;
    std::string payload;
  };
  using Fields = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

  explicit RawHttp2Client(int port);
  ~RawHttp2Client();
  RawHttp2Client(const RawHttp2Client&) = delete;
  RawHttp2Client& operator=(const RawHttp2Client&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::string& bytes);
  // The next frame, or false once the server closed (or went quiet for 10 s).
  bool Next(Frame& frame);
  // Whether the server closed the connection (rather than going quiet).
  bool closed() const { return closed_; }
  // The fields of a HEADERS frame from the server (one block: the server sends no
  // CONTINUATION for short answers). Every HEADERS frame must pass here, in order, as the
  // decoder's table follows the server's. False if the block does not decode.
  bool Decode(const Frame& headers, Fields& fields);

  static std::string Make(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload);
  // An HPACK integer of `prefixBits` bits whose first byte carries `high` above them.
  static std::string Integer(uint32_t value, int prefixBits, uint8_t high = 0);
  // A field as an HPACK literal without indexing, with a new name.
  static std::string Literal(const std::string& name, const std::string& value);
  // A GOAWAY's last stream id.
  static uint32_t LastStream(const Frame& goaway);
  // The 32-bit word at `at` of a payload (a GOAWAY's or RST_STREAM's error code, ...).
  static uint32_t WordAt(const std::string& payload, size_t at);
  static std::string Word(uint32_t value);

 private:
  struct InflaterDeleter {
    void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
  };

  size_t Length() const;

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string in_;
  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater_;
};

}  // namespace appweb::testing
