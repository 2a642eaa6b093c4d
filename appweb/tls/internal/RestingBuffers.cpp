/*
 * Keeps a loop's recently used connections in an intrusive doubly linked list and sweeps it with a
 * one-shot timer. Linking an entry starts the timer if it is not running, and the timer rearms
 * itself until the list is empty. The entries live in the streams, so the list only borrows them.
 */
#include "appweb/tls/internal/RestingBuffers.h"

namespace appweb::tls {

RestingBuffers::RestingBuffers(boost::asio::io_context& loop)
    : boost::asio::execution_context::service(loop), timer_(loop) {}

void RestingBuffers::Forget(Entry& entry) {
  if (entry.linked) Unlink(entry);
}

void RestingBuffers::shutdown() {
  // The streams still linked are being destroyed with the loop's handlers, or after them.
  for (Entry* entry = first_; entry != nullptr;) {
    Entry* next = entry->next;
    // Cleared so that a Forget that comes after shutdown does nothing.
    entry->linked = false;
    entry->prev = entry->next = nullptr;
    entry = next;
  }
  first_ = nullptr;
  timer_.cancel();
}

void RestingBuffers::Link(Entry& entry) {
  entry.prev = nullptr;
  entry.next = first_;
  if (first_ != nullptr) first_->prev = &entry;
  first_ = &entry;
  entry.linked = true;
  if (!armed_) Arm();
}

void RestingBuffers::Unlink(Entry& entry) {
  if (entry.prev != nullptr) {
    entry.prev->next = entry.next;
  } else {
    first_ = entry.next;
  }
  if (entry.next != nullptr) entry.next->prev = entry.prev;
  entry.prev = entry.next = nullptr;
  entry.linked = false;
}

void RestingBuffers::Arm() {
  armed_ = true;
  timer_.expires_after(kInterval);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    armed_ = false;
    if (ec) return;
    Sweep();
    if (first_ != nullptr) Arm();
  });
}

void RestingBuffers::Sweep() {
  for (Entry* entry = first_; entry != nullptr;) {
    Entry* next = entry->next;
    // The first sweep after a use only clears the flag; the next, 50 ms on, frees the buffers, so
    // they last roughly 50 to 100 ms.
    if (entry->used) {
      entry->used = false;
    } else if (SSL_free_buffers(entry->ssl) == 1) {
      // Refused while a record is only partly read or written: tried again next time.
      Unlink(*entry);
    }
    entry = next;
  }
}

}  // namespace appweb::tls
