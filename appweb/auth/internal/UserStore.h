#pragma once
// A set of users: each a stored password (see PasswordHash.h) and roles. Filled by the User
// directives (the config store) or read from a password file (the file store), then only read,
// by any number of threads at once.
//
// Every store, and every copy of one, takes a version no other store had: what was verified
// against one store is never taken for another.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace appweb::auth {

struct UserRecord {
  std::string password;  // a stored form of the password
  std::vector<std::string> roles;
};

class UserStore {
 public:
  // Largest password file read, in bytes.
  static constexpr uintmax_t kMaxFileSize = 16 * 1024 * 1024;

  UserStore();
  UserStore(const UserStore& other);
  UserStore& operator=(const UserStore&) = delete;

  // The user of that name, or null.
  const UserRecord* Find(std::string_view name) const;
  // Adds the user, or replaces the one of that name.
  void Set(std::string name, UserRecord record);
  size_t size() const { return users_.size(); }
  // How many users hold a password in the MD5 or the SHA-256 digest form: Digest offers only
  // the algorithms some user can answer (a client takes the first it supports).
  size_t Md5Users() const { return md5Users_; }
  size_t Sha256Users() const { return sha256Users_; }
  uint64_t version() const { return version_; }

  // Reads a password file: one user a line, "NAME:HASH" or "NAME:HASH:ROLE ROLE..." (roles
  // also separated by commas); blank lines and lines starting with '#' are skipped. Null with
  // the reason (and the line) in error when the file cannot be read or a line is malformed.
  static std::shared_ptr<UserStore> Read(const std::string& path, std::string& error);
  // Whether text is a user name a store can hold: not empty, no ':' and no control character.
  static bool ValidName(std::string_view text);

 private:
  void Count(const UserRecord& record, int change);

  std::map<std::string, UserRecord, std::less<>> users_;
  uint64_t version_;
  size_t md5Users_ = 0;
  size_t sha256Users_ = 0;
};

}  // namespace appweb::auth
