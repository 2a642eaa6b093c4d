/*
 * Selects the user store, tests an authenticated user against the requirement, and shares tables
 * between configuration blocks by copying on first write. Inherited hands out a policy that points
 * at the same tables with its ownership flags cleared, and OwnConfigUsers and OwnRoles clone a
 * table before the new policy changes it.
 */
#include "appweb/auth/internal/AuthPolicy.h"

#include <algorithm>

namespace appweb::auth {
namespace {

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The pointer is borrowed; the policy's shared_ptr keeps the store alive.
const UserStore* AuthPolicy::Users() const {
  return store == StoreKind::kFile ? fileUsers.get() : configUsers.get();
}

bool AuthPolicy::Admits(std::string_view name, const UserRecord& user) const {
  const std::vector<std::string>& names = require.names;
  switch (require.kind) {
    case Requirement::Kind::kNone:
    case Requirement::Kind::kValidUser:
      return true;
    case Requirement::Kind::kUser:
      return Contains(names, name);
    case Requirement::Kind::kRole:
      return std::any_of(user.roles.begin(), user.roles.end(),
                         [&](const std::string& role) { return Contains(names, role); });
    case Requirement::Kind::kAbility:
      // A role grants its own name as an ability, and the abilities its Role line lists.
      return std::any_of(user.roles.begin(), user.roles.end(), [&](const std::string& role) {
        // With a table entry admin -> {edit}, a user in role admin meets a requirement for "admin"
        // or for "edit". The role's own name counts even without a table.
        if (Contains(names, role)) return true;
        if (!roles) return false;
        auto found = roles->find(role);
        return found != roles->end() &&
               std::any_of(found->second.begin(), found->second.end(),
                           [&](const std::string& ability) { return Contains(names, ability); });
      });
  }
  return false;
}

AuthPolicy AuthPolicy::Inherited() const {
  AuthPolicy copy = *this;
  // If a flag stayed set, a User or Role line in the inheriting block would write into the
  // parent's table.
  copy.ownsConfigUsers = false;
  copy.ownsRoles = false;
  return copy;
}

UserStore& AuthPolicy::OwnConfigUsers() {
  if (!ownsConfigUsers) {
    configUsers =
        configUsers ? std::make_shared<UserStore>(*configUsers) : std::make_shared<UserStore>();
    ownsConfigUsers = true;
  }
  return *configUsers;
}

RoleTable& AuthPolicy::OwnRoles() {
  if (!ownsRoles) {
    roles = roles ? std::make_shared<RoleTable>(*roles) : std::make_shared<RoleTable>();
    ownsRoles = true;
  }
  return *roles;
}

}  // namespace appweb::auth
