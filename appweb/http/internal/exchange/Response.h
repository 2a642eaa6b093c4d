#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appweb/model/internal/Route.h"

namespace appweb::http {

// An open file descriptor owned by one response.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// One piece of a body made of pieces: `textLength` bytes of the response's `body` from
// `textAt`, then `fileLength` bytes of its file from `fileOffset` (none when 0).
struct BodyPiece {
  size_t textAt = 0;
  size_t textLength = 0;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
};

// True for the fields that delimit a message on the wire.
bool IsFramingField(std::string_view name);

// One response: the status, a list of header fields viewing stable storage, and the body,
// inline text, a byte range of an open file, or pieces of both in turn (the parts of a
// multipart answer). A connection keeps one Response and
// reuses its storage, which grows for a response that needs more and keeps what an ordinary
// one needs, so a steady stream of requests allocates nothing.
class Response {
 public:
  // Starts a new response: status 200 with the engine's own fields (Server, Date).
  void Reset();
  // Empties the response, without even those fields.
  void Clear();

  int status = 200;
  bool close = false;     // "Connection: close" and close after sending
  bool headOnly = false;  // HEAD: the fields of the entity, no body
  std::string body;       // inline body (errors, listings, small files)
  FileHandle file;        // file body when valid
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  std::vector<BodyPiece> pieces;  // when not empty, the body (and `body` holds their text)

  // Adds a field (any number of them). Both views must stay valid until Serialize; use Keep
  // for computed values. Inline: every response adds several, and the room is reserved.
  void Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  // Replaces every field of that name (case-insensitive) with one, or adds it.
  void Set(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // The value of the first field of that name (case-insensitive), empty when there is none;
  // found reports whether there was one.
  std::string_view Find(std::string_view name, bool* found = nullptr) const;
  // Copies text (of any length) into storage that lives until Reset and returns a view of the
  // copy; views returned earlier stay valid.
  // Inline for the usual case, room left in the block filled now.
  std::string_view Keep(std::string_view text) {
    if (!text.empty() && keptBlock_ < kept_.size() &&
        kept_[keptBlock_].capacity - kept_[keptBlock_].used >= text.size()) {
      return Append(kept_[keptBlock_], text);
    }
    return KeepElsewhere(text);
  }

  // Applies the Header rules of a route, except to the fields that frame the message
  // (Content-Length, Transfer-Encoding, Connection).
  void ApplyRules(const std::vector<HeaderRule>& rules);

  // Appends the status line, the fields, Content-Length and Connection to `out`.
  // `http10Client` decides whether keep-alive must be announced.
  void Serialize(bool http10Client, std::string& out) const;

  // Calls `visit(name, value)` for each field, in order.
  template <class Visit>
  void ForEachField(Visit&& visit) const {
    for (const auto& [name, value] : fields_) visit(name, value);
  }

  uint64_t ContentLength() const;
  bool HasBody() const { return !headOnly && ContentLength() > 0; }

 private:
  // Storage for Keep: blocks that never move or grow once made, so views into them stay valid.
  struct Block {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t used = 0;
  };

  static std::string_view Append(Block& block, std::string_view text) {
    char* at = block.data.get() + block.used;
    std::memcpy(at, text.data(), text.size());
    block.used += text.size();
    return std::string_view(at, text.size());
  }
  // Keep when the block filled now has no room (or there is none yet).
  std::string_view KeepElsewhere(std::string_view text);
  // Forgets what Keep stored, keeping the blocks an ordinary response fills.
  void ClearKept();

  std::vector<std::pair<std::string_view, std::string_view>> fields_;
  std::vector<Block> kept_;
  size_t keptBlock_ = 0;  // the block Keep fills now
};

}  // namespace appweb::http
