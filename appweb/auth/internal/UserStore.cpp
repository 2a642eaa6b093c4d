/*
 * Holds users by name, with running counts of those whose password is in a digest form, and loads
 * them from a text file. Read fills a new store line by line through ReadLine, which checks the
 * name and the hash before it calls Set. The first bad line drops the whole store, so a caller
 * gets a complete one or null. There is no lock, so filling must be over before other threads look
 * users up.
 */
#include "appweb/auth/internal/UserStore.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "appweb/auth/internal/PasswordHash.h"

namespace appweb::auth {
namespace {

uint64_t NewVersion() {
  static std::atomic<uint64_t> last{0};
  // Relaxed order is enough: the number only has to be unique and publishes no other data. The
  // first store gets 1.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::vector<std::string> SplitRoles(std::string_view text) {
  std::vector<std::string> roles;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(" \t,", at);
    if (end == std::string_view::npos) end = text.size();
    // Neighbouring separators leave an empty word between them, which is skipped: "admin, staff"
    // gives two roles.
    if (end > at) roles.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return roles;
}

// One line of a password file into store; the reason in error when it is malformed.
bool ReadLine(std::string_view line, UserStore& store, std::string& error) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    error = "expected NAME:HASH";
    return false;
  }
  std::string_view name = line.substr(0, colon);
  std::string_view rest = line.substr(colon + 1);
  size_t second = rest.find(':');
  // Without a second colon, second is npos and substr takes all of the rest as the hash.
  std::string_view hash = rest.substr(0, second);
  if (!UserStore::ValidName(name)) {
    error = "bad user name";
    return false;
  }
  if (!ClassifyHash(hash)) {
    error = "the password of \"" + std::string(name) + "\" is in no known form";
    return false;
  }
  UserRecord record{std::string(hash), {}};
  if (second != std::string_view::npos) record.roles = SplitRoles(rest.substr(second + 1));
  store.Set(std::string(name), std::move(record));
  return true;
}

}  // namespace

UserStore::UserStore() : version_(NewVersion()) {}

UserStore::UserStore(const UserStore& other)
    : users_(other.users_),
      version_(NewVersion()),
      md5Users_(other.md5Users_),
      sha256Users_(other.sha256Users_) {}

// The pointer leads into the map: adding other users leaves it valid, while Set on the same name
// changes the record it shows.
const UserRecord* UserStore::Find(std::string_view name) const {
  auto found = users_.find(name);
  return found == users_.end() ? nullptr : &found->second;
}

void UserStore::Set(std::string name, UserRecord record) {
  Count(record, 1);
  // try_emplace gets a copy, because record is still needed below if the name is taken.
  auto [slot, added] = users_.try_emplace(std::move(name), record);
  if (!added) {
    // The old record must leave the counts before it is overwritten, as its form is read from its
    // password.
    Count(slot->second, -1);
    slot->second = std::move(record);
  }
}

void UserStore::Count(const UserRecord& record, int change) {
  std::optional<HashForm> form = ClassifyHash(record.password);
  if (form == HashForm::kMd5Digest) md5Users_ += change;
  if (form == HashForm::kSha256Digest) sha256Users_ += change;
}

bool UserStore::ValidName(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused as control characters.
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::shared_ptr<UserStore> UserStore::Read(const std::string& path, std::string& error) {
  std::error_code code;
  uintmax_t size = std::filesystem::file_size(path, code);
  if (code) {
    error = "cannot read \"" + path + "\": " + code.message();
    return nullptr;
  }
  if (size > kMaxFileSize) {
    error = "\"" + path + "\" is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
    return nullptr;
  }
  std::ifstream in(path);
  if (!in) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return nullptr;
  }
  auto store = std::make_shared<UserStore>();
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // getline removes only the newline. In a file with CRLF line ends, the '\r' would otherwise
    // become part of the hash or the last role.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    // A name that appears twice is no error: the later line replaces the earlier one.
    if (!ReadLine(std::string_view(line).substr(first), *store, error)) {
      error = "\"" + path + "\" line " + std::to_string(number) + ": " + error;
      return nullptr;
    }
  }
  // The loop ends alike at the end of the file and on a read error; only bad() tells a truncated
  // read from a complete one.
  if (in.bad()) {
    error = "cannot read \"" + path + "\"";
    return nullptr;
  }
  return store;
}

}  // namespace appweb::auth
