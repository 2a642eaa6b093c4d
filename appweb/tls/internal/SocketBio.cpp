#include "appweb/tls/internal/SocketBio.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace appweb::tls {
namespace {

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Held bytes beyond this go out at once: a handshake's last step writes a ticket or two.
constexpr size_t kHoldLimit = 4096;

SocketBioState& State(BIO* bio) {
  return *static_cast<SocketBioState*>(BIO_get_data(bio));
}

void Forget(std::string& held) {
  held.clear();
  held.shrink_to_fit();
}

// What may be kept now instead of sent: a handshake's last flight, or the records of a write
// that are followed by more.
size_t HoldRoom(const SocketBioState& state) {
  if (state.holding) return kHoldLimit;
  return state.moreFollows ? kGatherLimit : 0;
}

// Sends the held bytes and then `data` in one call: the count of both sent, or -1. One part
// alone (a short answer's single record) goes by send(2), which costs the kernel less than
// sendmsg(2).
ssize_t SendHeldAnd(const SocketBioState& state, const char* data, size_t size, int flags) {
  iovec parts[2];
  size_t count = 0;
  if (!state.held.empty()) {
    parts[count++] = {const_cast<char*>(state.held.data()), state.held.size()};
  }
  if (size > 0) parts[count++] = {const_cast<char*>(data), size};
  flags |= MSG_NOSIGNAL;
  if (state.send == nullptr && count == 1) {
    return ::send(state.fd, parts[0].iov_base, parts[0].iov_len, flags);
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  return state.send != nullptr ? state.send(state.fd, &message, flags)
                               : ::sendmsg(state.fd, &message, flags);
}

int Write(BIO* bio, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(bio);
  SocketBioState& state = State(bio);
  const size_t room = HoldRoom(state);
  if (state.held.size() + size <= room) {
    // Gathered records take their room at once rather than by doubling (and copying) it.
    if (room > kHoldLimit && state.held.capacity() < room) state.held.reserve(room);
    state.held.append(data, size);
    *written = size;
    return 1;
  }
  // While more records follow, the segments wait for them.
  const ssize_t n = SendHeldAnd(state, data, size, state.moreFollows ? MSG_MORE : 0);
  if (n < 0) {
    if (WouldBlock(errno)) BIO_set_retry_write(bio);
    return 0;
  }
  auto sent = static_cast<size_t>(n);
  if (!state.held.empty()) {
    if (sent < state.held.size()) {
      // The held bytes go first; OpenSSL offers `data` again once the socket has room.
      state.held.erase(0, sent);
      BIO_set_retry_write(bio);
      return 0;
    }
    sent -= state.held.size();
    Forget(state.held);
    if (sent == 0 && size > 0) {
      BIO_set_retry_write(bio);
      return 0;
    }
  }
  *written = sent;
  return 1;
}

int Read(BIO* bio, char* data, size_t size, size_t* read) {
  BIO_clear_retry_flags(bio);
  SocketBioState& state = State(bio);
  // OpenSSL reads when it needs the peer's answer, which may wait for what is held.
  if (!state.held.empty()) FlushSocketBio(state);
  ptrdiff_t n = state.socket->Receive(data, size);
  if (n > 0) {
    *read = static_cast<size_t>(n);
    return 1;
  }
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  // 0 without a retry flag is the end of the stream; OpenSSL tells it from an error by errno.
  if (n == 0) errno = 0;
  return 0;
}

long Control(BIO*, int command, long, void*) {
  // The socket has no buffer of ours to flush; everything else is not supported.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The method every connection's BIO points to, made once. It is freed when the library goes
// (the host may unload it), after every connection has ended.
class Method {
 public:
  Method()
      : method_(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "libwebhost socket")) {
    if (method_ == nullptr) return;
    BIO_meth_set_write_ex(method_, Write);
    BIO_meth_set_read_ex(method_, Read);
    BIO_meth_set_ctrl(method_, Control);
    BIO_meth_set_create(method_, Create);
  }
  ~Method() { BIO_meth_free(method_); }
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;

  const BIO_METHOD* get() const { return method_; }

 private:
  BIO_METHOD* method_;
};

}  // namespace

BIO* NewSocketBio(SocketBioState& state) {
  static const Method method;
  if (method.get() == nullptr) return nullptr;
  BIO* bio = BIO_new(method.get());
  if (bio != nullptr) BIO_set_data(bio, &state);
  return bio;
}

bool FlushSocketBio(SocketBioState& state) {
  if (state.held.empty()) return true;
  const ssize_t n = SendHeldAnd(state, nullptr, 0, 0);
  if (n < 0) {
    if (WouldBlock(errno)) return false;
    Forget(state.held);
    return true;
  }
  state.held.erase(0, static_cast<size_t>(n));
  if (!state.held.empty()) return false;
  Forget(state.held);
  return true;
}

}  // namespace appweb::tls
