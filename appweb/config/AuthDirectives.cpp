// Authentication and access control: AuthType, AuthRealm, AuthStore, AuthUserFile, User, Role,
// Require, Order, Allow and Deny. Each changes the policy of the current route, which the
// blocks opened after it inherit.

#include <algorithm>
#include <set>
#include <string>

#include "appweb/auth/internal/PasswordHash.h"
#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/mpr.h"

namespace appweb {
namespace {

using auth::AuthPolicy;
using auth::AuthScheme;
using auth::Requirement;

// The result is a reference, so the directives below write straight into the route's own policy.
AuthPolicy& PolicyOf(MaState* state) {
  return state->route->data->auth;
}

// Reports the syntax error itself, so a caller that gets nullopt only returns the code. Just the
// minimum is checked here; a directive with an upper limit tests it on its own.
std::optional<std::vector<std::string>> ArgumentWords(MaState* state, cchar* value, size_t least,
                                                      const char* usage) {
  auto split = SplitWords(value);
  if (!split || split->size() < least) {
    Fail(state, MPR_ERR_BAD_SYNTAX, std::string("expected ") + usage);
    return std::nullopt;
  }
  return split;
}

int AuthTypeDirective(MaState* state, cchar*, cchar* value) {
  constexpr char kUsage[] = "basic|digest|none [REALM]";
  auto args = ArgumentWords(state, value, 1, kUsage);
  if (!args) return MPR_ERR_BAD_SYNTAX;
  if (args->size() > 2) return Fail(state, MPR_ERR_BAD_SYNTAX, std::string("expected ") + kUsage);
  AuthPolicy& policy = PolicyOf(state);
  std::string scheme = ToLowerAscii(args->front());
  // Only the scheme is reset. The realm stays, so a later AuthType in the same route can do
  // without one.
  if (scheme == "none") {
    policy.scheme = AuthScheme::kNone;
    return 0;
  }
  if (scheme != "basic" && scheme != "digest")
    return Fail(state, MPR_ERR_BAD_SYNTAX, "unknown scheme \"" + args->front() + "\"");
  // Stored before the test below, so that a realm given here, set by an earlier AuthRealm or
  // inherited will do equally. This is also why AuthRealm must come before an AuthType line that
  // names no realm.
  if (args->size() == 2) policy.realm = (*args)[1];
  if (policy.realm.empty())
    return Fail(state, MPR_ERR_BAD_SYNTAX, "a realm is needed (here or by AuthRealm)");
  policy.scheme = scheme == "basic" ? AuthScheme::kBasic : AuthScheme::kDigest;
  // FinishAuthorization uses this origin both to name the line in its warning and to warn about it
  // only once.
  policy.schemeOrigin = Origin(state);
  return 0;
}

int AuthRealmDirective(MaState* state, cchar*, cchar* value) {
  auto args = ArgumentWords(state, value, 1, "one realm");
  if (!args) return MPR_ERR_BAD_SYNTAX;
  if (args->size() != 1 || args->front().empty())
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one realm");
  // The digest forms of a password have the realm hashed into them, so a hash made for one realm
  // does not match under another.
  PolicyOf(state).realm = args->front();
  return 0;
}

int AuthStoreDirective(MaState* state, cchar*, cchar* value) {
  auto args = ArgumentWords(state, value, 1, "config or file");
  if (!args) return MPR_ERR_BAD_SYNTAX;
  if (args->size() != 1) return Fail(state, MPR_ERR_BAD_SYNTAX, "expected config or file");
  std::string store = ToLowerAscii(args->front());
  if (store != "config" && store != "file")
    return Fail(state, MPR_ERR_BAD_SYNTAX, "unknown store \"" + args->front() + "\"");
  // This only selects which store is used; the users themselves come from User or AuthUserFile.
  PolicyOf(state).store = store == "file" ? auth::StoreKind::kFile : auth::StoreKind::kConfig;
  return 0;
}

int AuthUserFileDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  std::string error;
  // The file is read while the directive is parsed, so a missing file or a malformed line fails
  // the configuration. The policy is touched only after the read has succeeded.
  std::shared_ptr<const auth::UserStore> users = auth::UserStore::Read(path, error);
  if (!users) return Fail(state, MPR_ERR_CANT_READ, error);
  AuthPolicy& policy = PolicyOf(state);
  policy.fileUsers = std::move(users);
  policy.userFile = path;
  // Naming a file also selects the file store. To keep the configured users in use, "AuthStore
  // config" has to come after this line.
  policy.store = auth::StoreKind::kFile;
  return 0;
}

int UserDirective(MaState* state, cchar*, cchar* value) {
  auto args = ArgumentWords(state, value, 2, "NAME PASSWORD-HASH [ROLE...]");
  if (!args) return MPR_ERR_BAD_SYNTAX;
  const std::string& name = (*args)[0];
  const std::string& password = (*args)[1];
  // Set checks neither the name nor the hash, so both must be tested before the user is added.
  if (!auth::UserStore::ValidName(name))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "bad user name \"" + name + "\"");
  // A hash of unknown form would otherwise be stored and then fail each time VerifyPassword met
  // it.
  if (!auth::ClassifyHash(password)) {
    return Fail(state, MPR_ERR_BAD_SYNTAX,
                "the password of \"" + name +
                    "\" is in no known form (bcrypt, SHA-512 crypt, or the hex MD5 or SHA-256 "
                    "of user:realm:password)");
  }
  // The words from the third on are roles; with just a name and a hash, the user has none.
  std::vector<std::string> roles(args->begin() + 2, args->end());
  PolicyOf(state).OwnConfigUsers().Set(name, {password, std::move(roles)});
  return 0;
}

int RoleDirective(MaState* state, cchar*, cchar* value) {
  auto args = ArgumentWords(state, value, 1, "NAME [ABILITY...]");
  if (!args) return MPR_ERR_BAD_SYNTAX;
  std::vector<std::string> abilities(args->begin() + 1, args->end());
  // A repeated Role replaces the abilities instead of adding to them: "Role editor read" followed
  // by "Role editor write" leaves editor with write alone.
  PolicyOf(state).OwnRoles().insert_or_assign(args->front(), std::move(abilities));
  return 0;
}

// Looks the first word up in a table that says whether names must follow it, so one pair of tests
// covers the five kinds. "secure" is kept as a flag of its own, while the other kinds share one
// field of the policy.
int RequireDirective(MaState* state, cchar*, cchar* value) {
  auto args = ArgumentWords(state, value, 1, "valid-user, user, role, ability or secure");
  if (!args) return MPR_ERR_BAD_SYNTAX;
  AuthPolicy& policy = PolicyOf(state);
  std::string kind = ToLowerAscii(args->front());
  std::vector<std::string> names(args->begin() + 1, args->end());
  struct Form {
    std::string_view word;
    Requirement::Kind requirement;
    bool named;
  };
  static constexpr Form kForms[] = {
      {"secure", Requirement::Kind::kNone, false},
      {"valid-user", Requirement::Kind::kValidUser, false},
      {"user", Requirement::Kind::kUser, true},
      {"role", Requirement::Kind::kRole, true},
      {"ability", Requirement::Kind::kAbility, true},
  };
  // Points into the static table, so it stays valid after the loop; null means that no word
  // matched.
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if (kind == candidate.word) form = &candidate;
  }
  if (!form)
    return Fail(state, MPR_ERR_BAD_SYNTAX, "unknown requirement \"" + args->front() + "\"");
  if (form->named && names.empty())
    return Fail(state, MPR_ERR_BAD_SYNTAX, kind + " needs at least one name");
  if (!form->named && !names.empty())
    return Fail(state, MPR_ERR_BAD_SYNTAX, kind + " takes no names");
  // Returns before the scheme is tested, since a secure connection can be demanded without any
  // login. The kNone in its table entry therefore never reaches policy.require.
  if (kind == "secure") {
    policy.requireSecure = true;
    return 0;
  }
  // Without a scheme, nobody could ever meet the rule: say so rather than serve openly.
  if (!policy.Authenticates())
    return Fail(state, MPR_ERR_BAD_STATE, "Require " + kind + " needs an AuthType before it");
  // Assigned, not appended: on one route a later "Require role" takes the place of an earlier
  // "Require user", whereas "Require secure" combines with either.
  policy.require = {form->requirement, std::move(names)};
  return 0;
}

int OrderDirective(MaState* state, cchar*, cchar* value) {
  std::string order = ToLowerAscii(std::string(TrimSpace(value)));
  // Dropping the spaces lets "Allow, Deny" match as "allow,deny".
  order.erase(std::remove_if(order.begin(), order.end(), [](char c) { return c == ' '; }),
              order.end());
  auto& access = PolicyOf(state).access;
  if (order == "allow,deny") {
    access.order = auth::AccessOrder::kAllowDeny;
  } else if (order == "deny,allow") {
    access.order = auth::AccessOrder::kDenyAllow;
  } else {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected Allow,Deny or Deny,Allow");
  }
  return 0;
}

// Serves both Allow and Deny, and tells them apart by the directive's name in key. The minimum of
// two words stands for "from" and at least one address.
int AddressListDirective(MaState* state, cchar* key, cchar* value) {
  auto args = ArgumentWords(state, value, 2, "from all|ADDRESS|ADDRESS/BITS...");
  if (!args) return MPR_ERR_BAD_SYNTAX;
  if (ToLowerAscii(args->front()) != "from")
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected \"from\" before the addresses");
  auto& access = PolicyOf(state).access;
  // Any key other than Allow selects the deny list, so a further directive registered with this
  // handler would fill that list.
  auto& list = EqualsIgnoringAsciiCase(key, "Allow") ? access.allow : access.deny;
  for (auto word = args->begin() + 1; word != args->end(); ++word) {
    std::optional<auth::AddressBlock> block = auth::ParseAddressBlock(*word);
    if (!block) return Fail(state, MPR_ERR_BAD_SYNTAX, "bad address \"" + *word + "\"");
    // Blocks are appended, so several Allow or Deny lines for one route add up.
    list.push_back(*block);
  }
  return 0;
}

}  // namespace

void AddAuthDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "AuthType", AuthTypeDirective);
  maAddDirective(appweb, "AuthRealm", AuthRealmDirective);
  maAddDirective(appweb, "AuthStore", AuthStoreDirective);
  maAddDirective(appweb, "AuthUserFile", AuthUserFileDirective);
  maAddDirective(appweb, "User", UserDirective);
  maAddDirective(appweb, "Role", RoleDirective);
  maAddDirective(appweb, "Require", RequireDirective);
  maAddDirective(appweb, "Order", OrderDirective);
  maAddDirective(appweb, "Allow", AddressListDirective);
  maAddDirective(appweb, "Deny", AddressListDirective);
}

// Walks the endpoints of the server itself, so it has to run after Commit has added the new ones.
// It only warns and cannot fail the configuration.
void FinishAuthorization(MaServer* server) {
  // One warning per AuthType line, however many routes and endpoints inherit it.
  std::set<std::string> warned;
  for (const auto& endpoint : server->data->endpoints) {
    for (const auto& host : endpoint->data->hosts) {
      // On a TLS endpoint the password is encrypted on its way, so there is nothing to warn about.
      if (endpoint->ssl) continue;
      for (const auto& route : host->data->routes) {
        const AuthPolicy& policy = route->data->auth;
        if (policy.scheme != AuthScheme::kBasic || policy.requireSecure) continue;
        // insert reports false for an origin seen before. An AuthType line inherited by three
        // routes on two plain ports thus warns once, naming the first port reached.
        if (!warned.insert(policy.schemeOrigin).second) continue;
        mprWarn(
            "Configuration warning at %s: Basic authentication is reachable over plain HTTP on "
            "port %d without Require secure, so passwords cross the network readable",
            policy.schemeOrigin.c_str(), endpoint->port);
      }
    }
  }
}

}  // namespace appweb
