#pragma once
// Writing a serialized response to a connection's stream, one writer per kind of body: from
// memory (the header alone, or with an inline body), from a file in pieces read with pread
// (TLS, and small files), from a file by sendfile (large files on plain connections), and a
// body of pieces (text, then a range of the file, in turn) whose file ranges go out as files do.
//
// ResponseWriter is a base of the connection (CRTP): it uses the connection's stream and
// socket, keeps it alive through its Self() while a write is in flight, tells it of progress
// with Touch() and ends with its OnWritten(error) or Close(). It keeps no state of its own:
// what a write needs lives in the connection's pooled exchange (writeState()), which an idle
// connection does not hold, and the nesting count of inline completions in the connection
// (inlineWrites()), since a nested completion may give the exchange back.

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "appweb/http/internal/exchange/Response.h"
#include "appweb/http/internal/transport/Pool.h"

namespace appweb::http {
namespace asio = boost::asio;

// Blocks SIGPIPE on this thread while it lives and swallows one raised meanwhile: sendfile(2)
// has no MSG_NOSIGNAL, and a peer that went away would otherwise kill the host process.
class NoSigpipe {
 public:
  NoSigpipe();
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pendingBefore_ = false;
};

template <class Connection, bool kTls>
class ResponseWriter {
 protected:
  // Files up to this size go out in one gathered write with the header; larger ones by
  // sendfile on plain connections and in pieces of this size (one TLS record) on secure ones.
  static constexpr uint64_t kInlineFile = 16 * 1024;
  static constexpr size_t kFileChunk = 16 * 1024;
  static constexpr size_t kSendfileChunk = 1 << 20;
  static constexpr int kMaxInlineWrites = 8;

  // Writes `head` and the body of `response`; both must stay unchanged until OnWritten.
  // REQUIRES: runs on the connection's loop.
  void WriteResponse(std::string& head, const Response& response) {
    State& state = this->state();
    state.head = &head;
    state.response = &response;
    if (!response.HasBody() || response.file.get() < 0) {
      WriteMemory();
    } else if (!response.pieces.empty()) {
      StartPieces();
    } else if (!kTls && response.fileLength > kInlineFile) {
      StartSendfile();
    } else {
      state.fileOffset = response.fileOffset;
      state.fileRemaining = response.fileLength;
      if (state.fileRemaining > kFileChunk) self().NoDelay();
      WriteFileChunk(true);
    }
  }

  // Lets go of the file piece buffer between responses.
  void ReleaseWriteBuffer() { state().chunk.reset(); }

 private:
  using tcp = boost::asio::ip::tcp;
  using State = ExchangeSlot::Write;

  Connection& self() { return static_cast<Connection&>(*this); }
  State& state() { return self().writeState(); }

  // The header alone, or with an inline body.
  void WriteMemory() {
    std::string& head = *state().head;
    const Response& response = *state().response;
    if (!response.HasBody()) {
      WriteBuffers(asio::buffer(head));
    } else if constexpr (kTls) {
      // A TLS stream writes one buffer per record: one buffer makes one record and one send.
      head += response.body;
      WriteBuffers(asio::buffer(head));
    } else {
      std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body)};
      WriteBuffers(buffers);
    }
  }

  // What follows a completed write: OnWritten, or the next piece of a file.
  using Next = void (ResponseWriter::*)(const boost::system::error_code&);

  template <class Buffers>
  void WriteBuffers(const Buffers& buffers) {
    WriteAll(buffers, &ResponseWriter::Written);
  }

  void Written(const boost::system::error_code& ec) { self().OnWritten(ec); }

  // Writes whole buffers and goes on with `next`. It first tries one write that does not
  // wait: a response that fits the socket buffer then completes without a trip through the
  // scheduler (and a wake of another worker). Nested completions (pipelining, the pieces of a
  // file) are bounded so the stack stays flat.
  template <class Buffers>
  void WriteAll(const Buffers& buffers, Next next) {
    uint8_t& inlineWrites = self().inlineWrites();
    if (inlineWrites >= kMaxInlineWrites) {
      WriteAllLater(buffers, next);
      return;
    }
    boost::system::error_code ec;
    size_t n = self().stream().write_some(buffers, ec);
    if (!ec && n == asio::buffer_size(buffers)) {
      ++inlineWrites;
      (this->*next)(ec);
      --inlineWrites;
      return;
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      self().Close();
      return;
    }
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(ec ? 0 : n);
    WriteAllLater(rest, next);
  }

  template <class Buffers>
  void WriteAllLater(const Buffers& buffers, Next next) {
    asio::async_write(self().stream(), buffers,
                      [owner = self().Self(), next](const boost::system::error_code& ec, size_t) {
                        ResponseWriter& writer = *owner;
                        (writer.*next)(ec);
                      });
  }

  // Reads the next piece of the file body and writes it (after the header on the first call).
  void WriteFileChunk(bool withHead) {
    State& state = this->state();
    Buffer& chunk = state.chunk;
    const std::string& head = *state.head;
    size_t want = static_cast<size_t>(std::min<uint64_t>(state.fileRemaining, kFileChunk));
    // On TLS the header shares the buffer (and so the record) with the first piece of the file.
    size_t lead = kTls && withHead ? head.size() : 0;
    if (chunk.size() < lead + want) chunk = Buffer(lead + want);
    if (lead > 0) std::memcpy(chunk.data(), head.data(), lead);
    ssize_t n = ::pread(state.response->file.get(), chunk.data() + lead, want,
                        static_cast<off_t>(state.fileOffset));
    if (n <= 0) {
      // The file shrank or failed under us: the promised length cannot be kept.
      self().Close();
      return;
    }
    state.fileOffset += static_cast<uint64_t>(n);
    state.fileRemaining -= static_cast<uint64_t>(n);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                              asio::buffer(chunk.data(), static_cast<size_t>(n))};
    if (state.fileRemaining == 0 && lead == 0) {
      // The whole (small) body is in the buffer: the response goes out in one write.
      if (withHead) {
        WriteAll(buffers, &ResponseWriter::FileWritten);
      } else {
        WriteAll(buffers[1], &ResponseWriter::FileWritten);
      }
      return;
    }
    if (withHead && lead == 0) {
      WriteAll(buffers, &ResponseWriter::ChunkWritten);
    } else {
      WriteAll(asio::buffer(chunk.data(), lead + static_cast<size_t>(n)),
               &ResponseWriter::ChunkWritten);
    }
  }

  void ChunkWritten(const boost::system::error_code& ec) {
    if (self().closed()) return;
    if (ec) {
      self().Close();
      return;
    }
    self().Touch();
    if (state().fileRemaining > 0) {
      WriteFileChunk(false);
    } else {
      FileDone();
    }
  }

  void FileWritten(const boost::system::error_code& ec) {
    if (ec) {
      self().OnWritten(ec);
      return;
    }
    FileDone();
  }

  // The file bytes of a response (or of one of its pieces) are out.
  void FileDone() {
    if (state().response->pieces.empty()) {
      self().OnWritten({});
    } else {
      NextPiece({});
    }
  }

  // A body of pieces: the header, then each piece's text and its range of the file. Small
  // writes follow each other, so Nagle's algorithm must not hold them for an acknowledgement.
  void StartPieces() {
    state().piece = 0;
    self().NoDelay();
    WriteAll(asio::buffer(*state().head), &ResponseWriter::NextPiece);
  }

  void NextPiece(const boost::system::error_code& ec) {
    if (self().closed()) return;
    if (ec) {
      self().Close();
      return;
    }
    State& state = this->state();
    const Response& response = *state.response;
    if (state.piece == response.pieces.size()) {
      self().OnWritten({});
      return;
    }
    const BodyPiece& piece = response.pieces[state.piece++];
    state.fileOffset = piece.fileOffset;
    state.fileRemaining = piece.fileLength;
    WriteAll(asio::buffer(response.body.data() + piece.textAt, piece.textLength),
             &ResponseWriter::PieceTextWritten);
  }

  void PieceTextWritten(const boost::system::error_code& ec) {
    if (self().closed()) return;
    if (ec) {
      self().Close();
      return;
    }
    if (state().fileRemaining == 0) {
      NextPiece({});
    } else if constexpr (kTls) {
      WriteFileChunk(false);
    } else {
      SendFile();
    }
  }

  // The header goes out with MSG_MORE so that it shares packets with the file's first bytes.
  void StartSendfile() {
    State& state = this->state();
    const std::string& head = *state.head;
    state.fileOffset = state.response->fileOffset;
    state.fileRemaining = state.response->fileLength;
    self().NoDelay();
    ssize_t sent =
        ::send(self().socket().native_handle(), head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL);
    size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
    if (done == head.size()) {
      SendFile();
      return;
    }
    asio::async_write(self().stream(), asio::buffer(head.data() + done, head.size() - done),
                      [owner = self().Self()](const boost::system::error_code& ec, size_t) {
                        owner->AfterWait(ec);
                      });
  }

  void SendFile() {
    State& state = this->state();
    int socketFd = self().socket().native_handle();
    NoSigpipe guard;
    while (state.fileRemaining > 0) {
      auto offset = static_cast<off_t>(state.fileOffset);
      size_t want = static_cast<size_t>(std::min<uint64_t>(state.fileRemaining, kSendfileChunk));
      ssize_t n = ::sendfile(socketFd, state.response->file.get(), &offset, want);
      if (n > 0) {
        state.fileOffset += static_cast<uint64_t>(n);
        state.fileRemaining -= static_cast<uint64_t>(n);
        self().Touch();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        self().socket().async_wait(
            tcp::socket::wait_write,
            [owner = self().Self()](const boost::system::error_code& ec) { owner->AfterWait(ec); });
        return;
      }
      self().Close();
      return;
    }
    FileDone();
  }

  // Continues sendfile once the socket takes more.
  void AfterWait(const boost::system::error_code& ec) {
    if (self().closed()) return;
    if (ec) {
      self().Close();
      return;
    }
    SendFile();
  }
};

}  // namespace appweb::http
