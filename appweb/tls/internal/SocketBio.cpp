#include "appweb/tls/internal/SocketBio.h"

#include <sys/socket.h>

#include <cerrno>

namespace appweb::tls {
namespace {

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The BIO's data is the descriptor, shifted left, with the bit below it set while more records
// follow the one being sent.
intptr_t Data(BIO* bio) {
  return reinterpret_cast<intptr_t>(BIO_get_data(bio));
}

int Descriptor(BIO* bio) {
  return static_cast<int>(Data(bio) >> 1);
}

int Write(BIO* bio, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(bio);
  const int more = (Data(bio) & 1) != 0 ? MSG_MORE : 0;
  ssize_t n = ::send(Descriptor(bio), data, size, MSG_NOSIGNAL | more);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  if (WouldBlock(errno)) BIO_set_retry_write(bio);
  return 0;
}

int Read(BIO* bio, char* data, size_t size, size_t* read) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(Descriptor(bio), data, size, 0);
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

BIO* NewSocketBio(int fd) {
  static const Method method;
  if (method.get() == nullptr) return nullptr;
  BIO* bio = BIO_new(method.get());
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd) << 1));
  return bio;
}

void SetMoreFollows(BIO* bio, bool more) {
  BIO_set_data(bio, reinterpret_cast<void*>((Data(bio) & ~intptr_t{1}) | (more ? 1 : 0)));
}

}  // namespace appweb::tls
