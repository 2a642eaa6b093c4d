/*
 * Feeds a connection scripted input and limits its output, with no socket behind it. Reads take
 * from the front of a queue of pieces, and writes draw on a byte window. An operation that has to
 * wait is parked by Arm, one per direction; Send, Fail, OpenFor and Close change the state first,
 * then run it through Wake.
 */
#include "tests/appweb/http/transport/TestStream.h"

#include <cstring>

namespace appweb::http::testing {

void Peer::Send(std::string bytes, ReceiveTime arrived) {
  input_.push_back({std::move(bytes), {}, arrived});
  Wake(pendingRead_);
}

void Peer::Fail(ErrorCode error) {
  input_.push_back({"", error});
  Wake(pendingRead_);
}

void Peer::CancelWait() {
  if (!pendingRead_) return;
  // Set before the wake, because a parked wait reads the flag as it runs, to complete with
  // operation_aborted.
  waitCancelled_ = true;
  Wake(pendingRead_);
  waitCancelled_ = false;
}

void Peer::OpenFor(uint64_t bytes) {
  blocked_ = bytes == 0;
  window_ = bytes;
  Wake(pendingWrite_);
}

void Peer::Wake(std::function<void()>& pending) {
  if (!pending) return;
  auto run = std::move(pending);
  pending = nullptr;
  run();
}

// An error piece stays: every later read fails the same way, as on a socket.
size_t Peer::Read(boost::asio::mutable_buffer room, ErrorCode& error) {
  if (input_.empty()) {
    error = boost::asio::error::would_block;
    return 0;
  }
  Piece& piece = input_.front();
  if (piece.bytes.empty()) {
    error = piece.error;
    return 0;
  }
  size_t n = std::min({room.size(), piece.bytes.size(), readPiece});
  std::memcpy(room.data(), piece.bytes.data(), n);
  arrived_ = piece.arrived;
  piece.bytes.erase(0, n);
  if (piece.bytes.empty()) input_.pop_front();
  error = {};
  return n;
}

size_t Peer::WriteRoom(size_t want, ErrorCode& error) {
  if (closed) {
    error = boost::asio::error::bad_descriptor;
  } else if (blocked_) {
    error = boost::asio::error::would_block;
  } else if (written.size() >= failWritesAfter) {
    error = boost::asio::error::broken_pipe;
  } else {
    error = {};
    // Wanting 10 bytes with 4 left before the failure and a window of 6 gives 4, and the window
    // shrinks to 2.
    size_t n = std::min<uint64_t>({want, failWritesAfter - written.size(), window_});
    if (window_ != UINT64_MAX) window_ -= n;
    // The write that empties the window still succeeds; the next one gets would_block.
    if (window_ == 0) blocked_ = true;
    return n;
  }
  return 0;
}

void StreamBase::Arm(std::function<void()>& pending, bool ready, std::function<void()> run) {
  if (ready) {
    run();
  } else {
    pending = std::move(run);
  }
}

void StreamBase::Close() {
  peer_->closed = true;
  peer_->Wake(peer_->pendingRead_);
  peer_->Wake(peer_->pendingWrite_);
}

}  // namespace appweb::http::testing
