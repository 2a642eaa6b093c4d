#pragma once
// Writing a serialized response to a connection's stream, as one asynchronous operation:
//
//   AsyncWriteResponse(stream, write, handler);
//
// `write` says what goes out (the serialized head and the response whose body follows it) and
// holds the operation's progress; it, the head and the response stay unchanged until the
// handler runs. The body goes out from memory with the head, from a file in pieces read with
// pread (TLS streams, and small files), from a file by sendfile (large files on plain
// streams: Stream::kSecure false), or as the response's body pieces (a multipart answer: each
// piece's text, then its range of the file, sent as a file body is).
//
// The handler is called once, as handler(error): no error when everything was written; the
// stream's error; or asio::error::eof when the file shrank under us, so that the length the
// head promised cannot be kept. Meanwhile handler.Streaming() runs once before a body that goes
// out in several writes (the caller turns off Nagle's delay) and handler.Progress() after each
// piece of it (the caller notes the activity). handler.Hold() runs before the operation first
// waits: from then on the handler must keep alive what it completes into (until then the
// caller's own completion does).
//
// The operation writes without waiting first: a response that fits the socket's buffer
// completes inside the starting call, with no trip through the scheduler (and so may the
// handler). Completions nested that way, such as pipelined requests answered one after the
// other, are bounded per thread so that the stack stays flat: past the bound a write waits.
//
// The stream offers write_some(buffers, error) that does not wait, async_write_some, and
// async_wait(wait_write, handler); a plain one also WriteMore(buffers, error), which tells the
// kernel more follows, and SendFile(file, offset, length, error) (see PlainStream).
// REQUIRES: runs on the stream's executor; one write at a time on a stream.

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "appweb/http/internal/exchange/Response.h"
#include "appweb/http/internal/transport/Pool.h"
#include "appweb/tls/internal/SocketBio.h"

namespace appweb::http {

using ResponseWrite = ExchangeSlot::Write;

namespace writer {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

// Files up to this size go out in one gathered write with the head; larger ones by sendfile on
// plain streams and in pieces on secure ones. A piece fills the whole TLS records of one send
// (tls::kSendText), which goes out as one TCP segment where segments of 64 KiB are sent
// (loopback, segmentation offload): one read and one send per four records.
inline constexpr uint64_t kInlineFile = 16 * 1024;
inline constexpr size_t kFileChunk = tls::kSendText;
inline constexpr size_t kSendfileChunk = 1 << 20;
inline constexpr int kMaxInlineCompletions = 8;

// Completions running inside the call that started the write, on this thread.
inline thread_local uint8_t tInlineDepth = 0;

// The file bytes a piece carries after `lead` bytes of head: both fill one chunk, so that the
// TLS records of every piece are whole and none goes out alone with a few spilled bytes
// (unless the head alone is most of a chunk).
inline size_t PieceRoom(size_t lead) {
  return lead < kFileChunk / 2 ? kFileChunk - lead : kFileChunk;
}

// Reads the next piece of `write`'s file into its chunk buffer after `lead` bytes (see
// PieceRoom): the bytes read (0 when the file ended or failed).
size_t ReadPiece(ResponseWrite& write, size_t lead);

inline bool WouldBlock(const ErrorCode& error) {
  return error && (error == asio::error::would_block || error == asio::error::try_again);
}

template <class Stream, class Handler>
class Operation {
 public:
  Operation(Stream& stream, ResponseWrite& write, Handler handler)
      : stream_(&stream), write_(&write), handler_(std::move(handler)) {}

  void Start() {
    ResponseWrite& w = *write_;
    const Response& response = *w.response;
    w.fileOffset = response.fileOffset;
    w.fileRemaining = response.fileLength;
    if (!response.HasBody() || response.file.get() < 0) {
      w.mode = ResponseWrite::Mode::kMemory;
      WriteMemory();
    } else if (!response.pieces.empty()) {
      w.mode = ResponseWrite::Mode::kBodyPieces;
      w.piece = 0;
      w.fileRemaining = 0;
      handler_.Streaming();
      WriteAll(asio::buffer(*w.head));
    } else if (UsesSendfile(response)) {
      w.mode = ResponseWrite::Mode::kSendfile;
      StartSendfile();
    } else {
      w.mode = ResponseWrite::Mode::kPieces;
      if (w.fileRemaining > PieceRoom(FirstLead())) handler_.Streaming();
      WritePiece(true);
    }
  }

  // A composed write ended.
  void operator()(const ErrorCode& error, size_t) {
    if (error) {
      handler_(error);
    } else {
      Next();
    }
  }

  // The socket takes more of a file sent by sendfile (or the wait failed).
  void operator()(const ErrorCode& waited) {
    if (waited) {
      handler_(waited);
    } else {
      SendFile();
    }
  }

 private:
  static bool UsesSendfile(const Response& response) {
    return !Stream::kSecure && response.fileLength > kInlineFile;
  }

  void WriteMemory() {
    std::string& head = *write_->head;
    const Response& response = *write_->response;
    if (!response.HasBody()) {
      WriteAll(asio::buffer(head));
    } else if constexpr (Stream::kSecure) {
      // A TLS stream writes one buffer per record: one buffer makes one record and one send.
      head += response.body;
      WriteAll(asio::buffer(head));
    } else {
      WriteAll(std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(response.body)});
    }
  }

  // On TLS the head shares the buffer (and so the record) with the first piece of the file.
  size_t FirstLead() const { return Stream::kSecure ? write_->head->size() : 0; }

  // Reads the next piece of the file body and writes it (after the head on the first call).
  void WritePiece(bool withHead) {
    ResponseWrite& w = *write_;
    const std::string& head = *w.head;
    size_t lead = withHead ? FirstLead() : 0;
    size_t n = ReadPiece(w, lead);
    if (n == 0) {
      handler_(asio::error::eof);
      return;
    }
    if (lead == 0 && withHead) {
      WriteAll(
          std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(w.chunk.data(), n)});
    } else {
      WriteAll(asio::buffer(w.chunk.data(), lead + n));
    }
  }

  // What follows a write of whole buffers.
  void Next() {
    switch (write_->mode) {
      case ResponseWrite::Mode::kMemory:
        handler_(ErrorCode());
        return;
      case ResponseWrite::Mode::kPieces:
        if (write_->fileRemaining == 0) {
          handler_(ErrorCode());
          return;
        }
        handler_.Progress();
        WritePiece(false);
        return;
      case ResponseWrite::Mode::kSendfile:
        SendFile();
        return;
      case ResponseWrite::Mode::kBodyPieces:
        NextOfBodyPieces();
        return;
    }
  }

  // A body of pieces: the current piece's range of the file goes on, or the next piece's text
  // goes out (its range follows), or the body is complete.
  void NextOfBodyPieces() {
    ResponseWrite& w = *write_;
    const Response& response = *w.response;
    if (w.fileRemaining > 0) {
      handler_.Progress();
      if constexpr (Stream::kSecure) {
        WritePiece(false);
      } else {
        SendFile();
      }
      return;
    }
    if (w.piece == response.pieces.size()) {
      handler_(ErrorCode());
      return;
    }
    const BodyPiece& piece = response.pieces[w.piece++];
    w.fileOffset = piece.fileOffset;
    w.fileRemaining = piece.fileLength;
    WriteAll(asio::buffer(response.body.data() + piece.textAt, piece.textLength));
  }

  // One write that does not wait. On a plain stream an answer that ends the connection tells
  // the kernel more follows, since the close right after it sends the FIN: the two share a
  // packet, instead of the FIN costing one of its own (and the client's stack a wake).
  template <class Buffers>
  size_t Send(const Buffers& buffers, ErrorCode& error) {
    if constexpr (!Stream::kSecure) {
      if (write_->response->close) return stream_->WriteMore(buffers, error);
    }
    return stream_->write_some(buffers, error);
  }

  // Writes `buffers` whole, then goes on with Next().
  template <class Buffers>
  void WriteAll(const Buffers& buffers) {
    uint8_t& depth = tInlineDepth;
    if (depth >= kMaxInlineCompletions) {
      handler_.Hold();
      asio::async_write(*stream_, buffers, std::move(*this));
      return;
    }
    ErrorCode error;
    size_t n = Send(buffers, error);
    if (!error && n == asio::buffer_size(buffers)) {
      ++depth;
      Next();
      --depth;
      return;
    }
    if (error && !WouldBlock(error)) {
      handler_(error);
      return;
    }
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(error ? 0 : n);
    handler_.Hold();
    asio::async_write(*stream_, rest, std::move(*this));
  }

  // The head goes out first, marked as followed by more, so that it shares packets with the
  // file's first bytes.
  void StartSendfile() {
    if constexpr (!Stream::kSecure) StartSendfileOnPlain();
  }

  void StartSendfileOnPlain() {
    handler_.Streaming();
    const std::string& head = *write_->head;
    ErrorCode error;
    size_t done = stream_->WriteMore(asio::buffer(head), error);
    if (done == head.size()) {
      SendFile();
    } else if (error && !WouldBlock(error)) {
      handler_(error);
    } else {
      handler_.Hold();
      asio::async_write(*stream_, asio::buffer(head.data() + done, head.size() - done),
                        std::move(*this));
    }
  }

  void SendFile() {
    if constexpr (!Stream::kSecure) SendFileOnPlain();
  }

  void SendFileOnPlain() {
    ResponseWrite& w = *write_;
    while (w.fileRemaining > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(w.fileRemaining, kSendfileChunk));
      ErrorCode error;
      size_t n = stream_->SendFile(w.response->file.get(), w.fileOffset, want, error);
      if (n > 0) {
        w.fileOffset += n;
        w.fileRemaining -= n;
        handler_.Progress();
      } else if (WouldBlock(error)) {
        handler_.Hold();
        stream_->async_wait(asio::socket_base::wait_write, std::move(*this));
        return;
      } else {
        handler_(error);
        return;
      }
    }
    if (w.mode == ResponseWrite::Mode::kBodyPieces) {
      NextOfBodyPieces();
    } else {
      handler_(ErrorCode());
    }
  }

  Stream* stream_;
  ResponseWrite* write_;
  Handler handler_;
};

}  // namespace writer

template <class Stream, class Handler>
void AsyncWriteResponse(Stream& stream, ResponseWrite& write, Handler&& handler) {
  writer::Operation<Stream, std::decay_t<Handler>>(stream, write, std::forward<Handler>(handler))
      .Start();
}

}  // namespace appweb::http
