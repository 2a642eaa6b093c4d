#include "tests/integration/appweb/RawHttp2Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace appweb::testing {

RawHttp2Client::RawHttp2Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  timeval timeout{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  inflater_.reset(inflater);
}

RawHttp2Client::~RawHttp2Client() {
  ::close(fd_);
}

void RawHttp2Client::Send(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

bool RawHttp2Client::Next(Frame& frame) {
  while (in_.size() < 9 || in_.size() < 9 + Length()) {
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return false;
    }
    in_.append(buffer, static_cast<size_t>(n));
  }
  size_t length = Length();
  frame.type = static_cast<uint8_t>(in_[3]);
  frame.flags = static_cast<uint8_t>(in_[4]);
  frame.stream = WordAt(in_, 5) & 0x7fffffff;
  frame.payload = in_.substr(9, length);
  in_.erase(0, 9 + length);
  return true;
}

bool RawHttp2Client::Decode(const Frame& headers, Fields& fields) {
  constexpr uint8_t kPadded = 0x8, kPriority = 0x20;
  std::string block = headers.payload;
  size_t padding = 0;
  if ((headers.flags & kPadded) != 0 && !block.empty()) {
    padding = static_cast<uint8_t>(block[0]);
    block.erase(0, 1);
  }
  if ((headers.flags & kPriority) != 0) block.erase(0, std::min<size_t>(5, block.size()));
  if (padding > block.size()) return false;
  block.resize(block.size() - padding);
  auto* in = reinterpret_cast<uint8_t*>(block.data());
  size_t left = block.size();
  for (;;) {
    nghttp2_nv field{};
    int flags = 0;
    ssize_t used = nghttp2_hd_inflate_hd2(inflater_.get(), &field, &flags, in, left, 1);
    if (used < 0) return false;
    in += used;
    left -= static_cast<size_t>(used);
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
      fields.emplace_back(std::string(reinterpret_cast<char*>(field.name), field.namelen),
                          std::string(reinterpret_cast<char*>(field.value), field.valuelen));
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
      nghttp2_hd_inflate_end_headers(inflater_.get());
      return true;
    }
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) return false;
  }
}

std::string RawHttp2Client::Make(uint8_t type, uint8_t flags, uint32_t stream,
                                 const std::string& payload) {
  std::string frame;
  for (int shift : {16, 8, 0}) frame += static_cast<char>(payload.size() >> shift);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  return frame + Word(stream) + payload;
}

std::string RawHttp2Client::Integer(uint32_t value, int prefixBits, uint8_t high) {
  const uint32_t most = (1u << prefixBits) - 1;
  if (value < most) return std::string(1, static_cast<char>(high | value));
  std::string bytes(1, static_cast<char>(high | most));
  for (value -= most; value >= 128; value >>= 7) bytes += static_cast<char>(0x80 | (value & 0x7f));
  return bytes + static_cast<char>(value);
}

std::string RawHttp2Client::Literal(const std::string& name, const std::string& value) {
  return std::string(1, '\0') + Integer(static_cast<uint32_t>(name.size()), 7) + name +
         Integer(static_cast<uint32_t>(value.size()), 7) + value;
}

uint32_t RawHttp2Client::LastStream(const Frame& goaway) {
  return WordAt(goaway.payload, 0) & 0x7fffffff;
}

uint32_t RawHttp2Client::WordAt(const std::string& payload, size_t at) {
  uint32_t n = 0;
  for (size_t i = at; i < at + 4 && i < payload.size(); ++i) {
    n = n << 8 | static_cast<uint8_t>(payload[i]);
  }
  return n;
}

std::string RawHttp2Client::Word(uint32_t value) {
  std::string word;
  for (int shift : {24, 16, 8, 0}) word += static_cast<char>(value >> shift);
  return word;
}

size_t RawHttp2Client::Length() const {
  return WordAt(in_, 0) >> 8;
}

}  // namespace appweb::testing
