/*
 * Collects the status, header fields and body of one answer and writes its head as HTTP/1.1 text.
 * Reset starts an answer with the engine's own fields, Add, Set and ApplyRules change the field
 * table, and Serialize walks it in order and puts the framing fields last. Text computed at run
 * time can be stored with Keep until the next Clear.
 */
#include "appweb/http/internal/Response.h"

#include <boost/beast/core/string.hpp>

#include <unistd.h>

#include <charconv>

#include "appweb/http/internal/ErrorPage.h"
#include "appweb/http/internal/HttpDate.h"

namespace appweb::http {
namespace {

constexpr size_t kKeptCapacity = 4096;

void AppendNumber(std::string& out, uint64_t n) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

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
  // CurrentHttpDate returns a view of a per-thread buffer that a later call rewrites, so the text
  // is copied for this response.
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

// A field past kMaxFields is dropped without notice, and a name already present is added a second
// time.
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

// Compacts the array in place and keeps the order: removing B from A, B, C moves C to slot 1 and
// leaves a count of 2.
void Response::Remove(std::string_view name) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (!boost::beast::iequals(fields_[i].first, name)) fields_[kept++] = fields_[i];
  }
  count_ = kept;
}

std::string_view Response::Keep(std::string_view text) {
  if (kept_.capacity() < kKeptCapacity) kept_.reserve(kKeptCapacity);
  // Growing the string could move it and leave views returned earlier dangling, so text that does
  // not fit yields an empty view: with 4090 of 4096 bytes used, 10 more are refused.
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
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<uint64_t>(status));
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\n";
  for (size_t i = 0; i < count_; ++i) {
    out += fields_[i].first;
    out += ": ";
    out += fields_[i].second;
    out += "\r\n";
  }
  // Responses with 1xx, 204 or 304 carry no body, so no length is announced for them.
  if (status != 304 && status != 204 && status >= 200) {
    out += "Content-Length: ";
    AppendNumber(out, ContentLength());
    out += "\r\n";
  }
  if (close) {
    out += "Connection: close\r\n";
  } else if (http10Client) {
    // An HTTP/1.0 client expects the connection to close unless told otherwise; HTTP/1.1 keeps it
    // open by default.
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

}  // namespace appweb::http
