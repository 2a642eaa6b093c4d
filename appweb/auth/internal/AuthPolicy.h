#pragma once
// What a route asks of a request before it is served: the client's address (Order, Allow,
// Deny), a secure connection (Require secure), and an authenticated user (AuthType, AuthStore,
// User, Role, AuthUserFile, Require). Built by the configuration, copied into the blocks that
// inherit it, then only read, by any thread.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appweb/auth/internal/AddressRules.h"
#include "appweb/auth/internal/UserStore.h"

namespace appweb::auth {

enum class AuthScheme { kNone, kBasic, kDigest };
enum class StoreKind { kConfig, kFile };

struct Requirement {
  enum class Kind { kNone, kValidUser, kUser, kRole, kAbility };
  Kind kind = Kind::kNone;
  std::vector<std::string> names;  // kUser, kRole, kAbility: any one of them will do
};

// Role name -> the abilities it grants.
using RoleTable = std::map<std::string, std::vector<std::string>, std::less<>>;

struct AuthPolicy {
  AuthScheme scheme = AuthScheme::kNone;
  std::string schemeOrigin;  // "file:line" of the AuthType in effect
  std::string realm;
  StoreKind store = StoreKind::kConfig;
  // The User directives' store, the AuthUserFile's, and the Role directives' table. Shared with
  // the blocks that inherit them until one of those adds to its own (see the owns flags).
  std::shared_ptr<UserStore> configUsers;
  std::shared_ptr<const UserStore> fileUsers;
  std::string userFile;
  std::shared_ptr<RoleTable> roles;
  bool ownsConfigUsers = false;
  bool ownsRoles = false;
  Requirement require;
  bool requireSecure = false;
  AccessRules access;

  // Whether requests must carry credentials: an AuthType is set (with no Require, any valid
  // user will do).
  bool Authenticates() const { return scheme != AuthScheme::kNone; }
  // The store users are checked against (null when it has none).
  const UserStore* Users() const;
  // Whether the authenticated user meets the Require rule.
  bool Admits(std::string_view name, const UserRecord& user) const;
  // A copy for a block that inherits this policy: it shares the stores until it adds to them.
  AuthPolicy Inherited() const;

  // The store the User directives add to, made or copied so that only this policy sees it.
  UserStore& OwnConfigUsers();
  RoleTable& OwnRoles();
};

}  // namespace appweb::auth
