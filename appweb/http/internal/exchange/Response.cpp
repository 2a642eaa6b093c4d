#include "appweb/http/internal/exchange/Response.h"

#include <boost/beast/core/string.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/exchange/HttpDate.h"

namespace appweb::http {
namespace {

// The fields and computed values of an ordinary response fit these from the start.
constexpr size_t kUsualFields = 32;
constexpr size_t kKeptBlock = 4096;
// What a response that needed more gives back once it is done, so that one huge answer does
// not pin its storage in the pooled exchange for good.
constexpr size_t kKeptRetained = 16 * 1024;
constexpr size_t kFieldsRetained = 128;

// Writes into room the caller made large enough.
struct Writer {
  char* at;

  void Put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void Number(uint64_t n) { at = std::to_chars(at, at + 20, n).ptr; }
  // Every status a response carries has three digits; anything else is written as it is.
  void Status(int status) {
    if (status < 100 || status > 999) return Number(static_cast<uint64_t>(status));
    at[0] = static_cast<char>('0' + status / 100);
    at[1] = static_cast<char>('0' + status / 10 % 10);
    at[2] = static_cast<char>('0' + status % 10);
    at += 3;
  }
};

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void FileHandle::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void Response::Reset() {
  Clear();
  // The fields the engine adds itself go first, so that Header rules can replace or remove
  // them like any other.
  Add("Server", "libwebhost");
  Add("Date", Keep(CurrentHttpDate()));
}

void Response::Clear() {
  status = 200;
  close = false;
  headOnly = false;
  body.clear();
  file.reset();
  fileOffset = 0;
  fileLength = 0;
  pieces.clear();
  if (fields_.capacity() > kFieldsRetained)
    std::vector<decltype(fields_)::value_type>().swap(fields_);
  fields_.clear();
  if (fields_.capacity() < kUsualFields) fields_.reserve(kUsualFields);
  ClearKept();
}

uint64_t Response::ContentLength() const {
  if (pieces.empty()) return file.get() >= 0 ? fileLength : body.size();
  uint64_t length = 0;
  for (const BodyPiece& piece : pieces) length += piece.textLength + piece.fileLength;
  return length;
}

void Response::ClearKept() {
  keptBlock_ = 0;
  // The usual case, once per request and again when the exchange is released: the one block
  // an ordinary response fills.
  if (kept_.size() == 1 && kept_.front().capacity <= kKeptRetained) {
    kept_.front().used = 0;
    return;
  }
  size_t retained = 0;
  size_t keep = 0;
  while (keep < kept_.size() && retained + kept_[keep].capacity <= kKeptRetained) {
    retained += kept_[keep].capacity;
    kept_[keep++].used = 0;
  }
  kept_.resize(keep);
}

void Response::Set(std::string_view name, std::string_view value) {
  Remove(name);
  Add(name, value);
}

std::string_view Response::Find(std::string_view name, bool* found) const {
  for (const auto& [fieldName, value] : fields_) {
    if (boost::beast::iequals(fieldName, name)) {
      if (found) *found = true;
      return value;
    }
  }
  if (found) *found = false;
  return {};
}

void Response::Remove(std::string_view name) {
  std::erase_if(fields_,
                [name](const auto& field) { return boost::beast::iequals(field.first, name); });
}

std::string_view Response::KeepElsewhere(std::string_view text) {
  if (text.empty()) return {};
  while (keptBlock_ < kept_.size() &&
         kept_[keptBlock_].capacity - kept_[keptBlock_].used < text.size()) {
    ++keptBlock_;
  }
  if (keptBlock_ == kept_.size()) {
    size_t capacity = std::max(kKeptBlock, text.size());
    kept_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  return Append(kept_[keptBlock_], text);
}

bool IsFramingField(std::string_view name) {
  return boost::beast::iequals(name, "Content-Length") ||
         boost::beast::iequals(name, "Transfer-Encoding") ||
         boost::beast::iequals(name, "Connection");
}

void Response::ApplyRules(const std::vector<HeaderRule>& rules) {
  for (const auto& rule : rules) {
    // The transport owns the fields that frame the message: a rule cannot break framing.
    if (IsFramingField(rule.name)) continue;
    switch (rule.op) {
      case HeaderRule::Op::kAdd:
        Add(rule.name, rule.value);
        break;
      case HeaderRule::Op::kSet:
        Set(rule.name, rule.value);
        break;
      case HeaderRule::Op::kRemove:
        Remove(rule.name);
        break;
    }
  }
}

void Response::Serialize(bool http10Client, std::string& out) const {
  constexpr std::string_view kLength = "Content-Length: ";
  constexpr std::string_view kClose = "Connection: close\r\n";
  constexpr std::string_view kKeepAlive = "Connection: keep-alive\r\n";
  constexpr size_t kStatusLine = 16;  // "HTTP/1.1 200 " and its CRLF
  constexpr size_t kNumber = 20;      // the digits of any uint64_t
  std::string_view reason = ReasonPhrase(status);
  // The head is written into room made once: one size check instead of one per piece.
  size_t most =
      kStatusLine + kNumber + reason.size() + kLength.size() + kNumber + kKeepAlive.size() + 4;
  for (const auto& [name, value] : fields_) most += name.size() + value.size() + 4;
  size_t start = out.size();
  out.resize(start + most);
  Writer w{out.data() + start};
  w.Put("HTTP/1.1 ");
  w.Status(status);
  w.Put(" ");
  w.Put(reason);
  w.Put("\r\n");
  for (const auto& [name, value] : fields_) {
    w.Put(name);
    w.Put(": ");
    w.Put(value);
    w.Put("\r\n");
  }
  if (status != 304 && status != 204 && status >= 200) {
    w.Put(kLength);
    w.Number(ContentLength());
    w.Put("\r\n");
  }
  if (close) {
    w.Put(kClose);
  } else if (http10Client) {
    w.Put(kKeepAlive);
  }
  w.Put("\r\n");
  out.resize(static_cast<size_t>(w.at - out.data()));
}

}  // namespace appweb::http
