#pragma once
// Where the record buffers of a loop's TLS connections rest between requests. OpenSSL's
// release-as-you-go mode (SSL_MODE_RELEASE_BUFFERS) frees a connection's read and write
// buffers after every record and allocates them again for the next, six heap calls per
// keep-alive request. OpenSSL 3.0 takes no allocator per connection or context for them (its
// only memory hook, CRYPTO_set_mem_functions, is process-wide, which a library may not take
// over), so a pool of buffers proper cannot be had. Instead a connection keeps its buffers
// while it is busy, and one that was not used for a whole interval gives them back
// (SSL_free_buffers): an idle connection still holds none after at most two intervals.
//
// One instance per loop (an asio service of the loop's io_context), with one timer that runs
// only while some connection of the loop holds buffers.
//
// REQUIRES: every member runs on the loop's thread.

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace appweb::tls {

class RestingBuffers : public boost::asio::execution_context::service {
 public:
  // How long a connection's buffers outlast its last use, at least.
  static constexpr std::chrono::milliseconds kInterval{50};

  // A connection as the service sees it: its SSL and its links. Embedded in the stream.
  struct Entry {
    SSL* ssl = nullptr;
    bool used = false;
    Entry* prev = nullptr;
    Entry* next = nullptr;
    bool linked = false;
  };

  using key_type = RestingBuffers;
  static inline boost::asio::execution_context::id id;

  explicit RestingBuffers(boost::asio::io_context& loop);

  // The service of `loop`, made on first use.
  static RestingBuffers& Of(boost::asio::io_context& loop) {
    return boost::asio::use_service<RestingBuffers>(loop);
  }

  // Marks entry used now: its buffers stay for at least another interval.
  void NoteUse(Entry& entry) {
    entry.used = true;
    if (!entry.linked) Link(entry);
  }
  // Takes entry out (its SSL is about to be freed).
  void Forget(Entry& entry);

 private:
  void shutdown() override;
  void Link(Entry& entry);
  void Unlink(Entry& entry);
  void Arm();
  // Gives back the buffers of every entry not used since the last sweep.
  void Sweep();

  boost::asio::steady_timer timer_;
  Entry* first_ = nullptr;
  bool armed_ = false;
};

}  // namespace appweb::tls
