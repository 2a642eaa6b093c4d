#include "appweb/http/internal/exchange/Response.h"

#include <boost/beast/core/string.hpp>

#include <unistd.h>

#include <charconv>
#include <cstring>

#include "appweb/http/internal/exchange/ErrorPage.h"
#include "appweb/http/internal/exchange/HttpDate.h"

namespace appweb::http {
namespace {

constexpr size_t kKeptCapacity = 4096;

// Writes into room the caller made large enough.
struct Writer {
  char* at;

  void Put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void Number(uint64_t n) { at = std::to_chars(at, at + 20, n).ptr; }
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
  count_ = 0;
  kept_.clear();
}

void Response::Add(std::string_view name, std::string_view value) {
  if (count_ < kMaxFields) fields_[count_++] = {name, value};
}

void Response::Set(std::string_view name, std::string_view value) {
  Remove(name);
  Add(name, value);
}

std::string_view Response::Find(std::string_view name, bool* found) const {
  for (size_t i = 0; i < count_; ++i) {
    if (boost::beast::iequals(fields_[i].first, name)) {
      if (found) *found = true;
      return fields_[i].second;
    }
  }
  if (found) *found = false;
  return {};
}

void Response::Remove(std::string_view name) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (!boost::beast::iequals(fields_[i].first, name)) fields_[kept++] = fields_[i];
  }
  count_ = kept;
}

std::string_view Response::Keep(std::string_view text) {
  if (kept_.capacity() < kKeptCapacity) kept_.reserve(kKeptCapacity);
  if (kept_.size() + text.size() > kept_.capacity()) return {};
  size_t at = kept_.size();
  kept_.append(text);
  return std::string_view(kept_.data() + at, text.size());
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
  for (size_t i = 0; i < count_; ++i)
    most += fields_[i].first.size() + fields_[i].second.size() + 4;
  size_t start = out.size();
  out.resize(start + most);
  Writer w{out.data() + start};
  w.Put("HTTP/1.1 ");
  w.Number(static_cast<uint64_t>(status));
  w.Put(" ");
  w.Put(reason);
  w.Put("\r\n");
  for (size_t i = 0; i < count_; ++i) {
    w.Put(fields_[i].first);
    w.Put(": ");
    w.Put(fields_[i].second);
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
