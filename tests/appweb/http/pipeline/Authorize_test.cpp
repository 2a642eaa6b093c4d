/*
 * Checks how the request pipeline decides who may fetch a file: by Basic and Digest credentials,
 * client address, secure transport and repeated failures. The fixture builds one host whose open
 * default route holds the users and roles, then copies that route for each rule, so the default
 * route must be complete before the copies are made. Tests fill one shared exchange through Run,
 * which sends it through RunPipeline, and read status, user and header fields back from it. Digest
 * tests first take a nonce from a 401 answer and then compute the client's response to it with
 * DigestClient.
 */
#include "appweb/http/internal/pipeline/Authorize.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "appweb/auth/internal/FailureThrottle.h"
#include "appweb/http/internal/pipeline/Pipeline.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// "secret" for every user: joe in bcrypt (role staff), ann in the MD5 digest form (role guest),
// sam in the SHA-256 digest form (role staff), all for realm "staff".
constexpr char kJoe[] = "$2y$05$SZYqEM6mMr8wU4L/iSsXdexbC72iK7k3AwBzCzD55ojN4Q4jwei8i";
// The digest forms hash user, realm and password together, just as DigestClient computes ha1, so
// changing a user name, the password or the realm "staff" needs new values here. They serve Basic
// too: ann is recognised by hers in the Basic test.
constexpr char kAnn[] = "a80c15c2a74f331ae181a22970c6d746";
constexpr char kSam[] = "c34d31c78dfcdacd3eb66c7e4ea5eb40050f1ddfda126d7ad784812d3e10b4ca";
constexpr char kJoeSecret[] = "Basic am9lOnNlY3JldA==";
constexpr char kAnnSecret[] = "Basic YW5uOnNlY3JldA==";
constexpr char kJoeWrong[] = "Basic am9lOndyb25n";

// A client's side of Digest, written out here rather than taken from the server's code.
std::string Hex(const char* algorithm, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest reports the real size in length, 16 bytes for MD5 and 32 for SHA-256, so only that
  // part of the buffer becomes text.
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_get_digestbyname(algorithm), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // The zero padding matters: a byte such as 0x0a must give two digits, or the text would not
    // match the server's.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

struct DigestClient {
  std::string user;
  std::string algorithm;  // "MD5" or "SHA-256"
  std::string password = "secret";
  std::string realm = "staff";

  std::string Header(const std::string& nonce, const std::string& uri, int count,
                     const std::string& method = "GET") const {
    // OpenSSL is asked for "SHA256", while the header must carry the Digest name "SHA-256".
    const char* md = algorithm == "MD5" ? "MD5" : "SHA256";
    // Eight hexadecimal digits and the terminator: count 1 becomes "00000001". The same text goes
    // into the hash and the header, which must agree.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", count);
    std::string ha1 = Hex(md, user + ":" + realm + ":" + password);
    std::string ha2 = Hex(md, method + ":" + uri);
    // The response binds the password to this nonce, count, method and URI, so a change to one of
    // them without hashing again makes it invalid.
    std::string response = Hex(md, ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", algorithm=" + algorithm + ", qop=auth, nc=" + nc +
           ", cnonce=\"c0ffee\", response=\"" + response + "\"";
  }
};

// One host with a route per kind of rule, served from a scratch folder.
class AuthorizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/appweb_authorize_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::ofstream(root_ + "/a.txt") << "hello";
    auto limits = std::make_shared<HttpLimits>();
    endpoint_ = MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 80, limits, nullptr);
    host_ = MakeHost("main", limits);
    HttpRoute* base = DefaultRoute(host_.get());
    httpSetRouteDir(base, root_.c_str());
    auth::AuthPolicy& policy = base->data->auth;
    policy.realm = "staff";
    policy.OwnConfigUsers().Set("joe", {kJoe, {"staff"}});
    policy.OwnConfigUsers().Set("ann", {kAnn, {"guest"}});
    policy.OwnConfigUsers().Set("sam", {kSam, {"staff"}});
    // Only staff gets the ability "read". The guest role has no entry, which is why ann can be
    // recognised on /digest and still be refused.
    policy.OwnRoles()["staff"] = {"read"};
    AddProtectedRoute("/basic", [](auth::AuthPolicy& p) {
      p.scheme = auth::AuthScheme::kBasic;
      p.require = {auth::Requirement::Kind::kRole, {"staff"}};
    });
    AddProtectedRoute("/digest", [](auth::AuthPolicy& p) {
      p.scheme = auth::AuthScheme::kDigest;
      p.require = {auth::Requirement::Kind::kAbility, {"read"}};
    });
    AddProtectedRoute("/local", [](auth::AuthPolicy& p) {
      p.access.order = auth::AccessOrder::kAllowDeny;
      p.access.allow = {*auth::ParseAddressBlock("127.0.0.1"), *auth::ParseAddressBlock("::1")};
    });
    AddProtectedRoute("/secure", [](auth::AuthPolicy& p) { p.requireSecure = true; });
    AddHost(endpoint_.get(), host_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Copies the default route with its folder, realm, users and roles, lets change adjust only the
  // access policy, and adds the result to the host. Call it after the default route is set up.
  template <typename Change>
  void AddProtectedRoute(const char* prefix, Change change) {
    auto route = CopyRoute(*DefaultRoute(host_.get()), prefix);
    route->data->prefix = prefix;
    change(route->data->auth);
    AddRoute(host_.get(), route);
  }

  Exchange& Run(const std::string& target, const std::string& authorization = "",
                const std::string& remote = "192.0.2.1") {
    // The address is stored in the fixture first, so x_.remote is set from a string that lives as
    // long as x_ and not from the parameter.
    remote_ = remote;
    x_.endpoint = endpoint_.get();
    x_.remote = remote_;
    x_.request.Reset();
    x_.request.method = "GET";
    x_.request.target = target;
    x_.request.host = "site.test:8080";
    x_.request.hostFields = 1;
    x_.request.authorization = authorization;
    // An empty authorization means that the field is absent, not present and blank. A test that
    // needs another count must change it after Run and call RunPipeline again.
    x_.request.authorizationFields = authorization.empty() ? 0 : 1;
    RunPipeline(x_);
    return x_;
  }

  // The nonce of the challenge for algorithm.
  std::string NonceFor(const std::string& algorithm) {
    // Asking without credentials makes the server answer 401 with its challenges, from which the
    // nonce is read.
    Exchange& x = Run("/digest/a.txt");
    EXPECT_EQ(x.response.status, 401);
    std::string head;
    x.response.Serialize(false, head);
    std::smatch match;
    // The pattern relies on the nonce following the algorithm directly in the challenge, and so
    // picks the right one when several are offered. No match gives an empty string.
    std::regex challenge("algorithm=" + algorithm + ", nonce=\"([0-9a-f]+)\"");
    if (!std::regex_search(head, match, challenge)) return "";
    return match[1];
  }

  std::string root_;
  std::string remote_;
  std::shared_ptr<HttpEndpoint> endpoint_;
  std::shared_ptr<HttpHost> host_;
  Exchange x_;
};

TEST_F(AuthorizeTest, BasicAnswersByCredentialsAndRole) {
  struct Case {
    const char* authorization;
    int status;
    const char* user;  // as the access log shows it
  };
  // 401 means that no valid credentials came, 403 that the user is known but lacks the role, and
  // 400 that the field cannot be read. The user is therefore filled in for ann's 403 but not for a
  // wrong password. All cases share one address, so the failures among them add up for the
  // throttle.
  const Case cases[] = {
      {"", 401, ""},
      {kJoeSecret, 200, "joe"},
      {"basic am9lOnNlY3JldA==", 200, "joe"},  // the scheme is case-insensitive
      {kJoeWrong, 401, ""},
      {"Basic bm9ib2R5OnNlY3JldA==", 401, ""},  // nobody:secret
      {kAnnSecret, 403, "ann"},                 // known, but not staff
      {"Digest username=\"joe\"", 401, ""},     // the other scheme: challenged again
      {"Basic !!!", 400, ""},
      {"Basic", 400, ""},
  };
  for (const Case& c : cases) {
    Exchange& x = Run("/basic/a.txt", c.authorization, "192.0.2.10");
    EXPECT_EQ(x.response.status, c.status) << c.authorization;
    EXPECT_EQ(x.user, c.user) << c.authorization;
    // The challenge has to appear with 401 and with no other status: asking ann for a password
    // again would not give her the role.
    bool challenged =
        x.response.Find("WWW-Authenticate") == R"(Basic realm="staff", charset="UTF-8")";
    EXPECT_EQ(challenged, c.status == 401) << c.authorization;
    if (c.status == 200) {
      EXPECT_EQ(x.response.fileLength, 5u);
    }
  }
  // The open route next to it asks for nothing.
  EXPECT_EQ(Run("/a.txt").response.status, 200);
  EXPECT_EQ(x_.user, "");
  // Two Authorization fields cannot be told apart: refused.
  Run("/basic/a.txt", kJoeSecret, "192.0.2.10");
  // Run has just set the count to 1, so it is raised afterwards and the same request goes through
  // the pipeline a second time.
  x_.request.authorizationFields = 2;
  RunPipeline(x_);
  EXPECT_EQ(x_.response.status, 400);
}

TEST_F(AuthorizeTest, DigestAdmitsEachNonceCountOnce) {
  for (const char* algorithm : {"MD5", "SHA-256"}) {
    // Each user fails a few times on purpose: from addresses of their own, so that neither is
    // slowed down.
    DigestClient client{algorithm == std::string("MD5") ? "ann" : "sam", algorithm};
    const std::string from = client.user == "ann" ? "192.0.2.21" : "192.0.2.22";
    // Hides the fixture's Run to add this user's address; this-> reaches the original.
    auto Run = [&](const std::string& target, const std::string& authorization) -> Exchange& {
      return this->Run(target, authorization, from);
    };
    std::string nonce = NonceFor(algorithm);
    ASSERT_FALSE(nonce.empty()) << algorithm;
    const std::string uri = "/digest/a.txt";
    // ann's roles grant no "read": she is known but refused; sam's staff role grants it.
    int admitted = client.user == "ann" ? 403 : 200;
    // Counts 1 and 2 are each accepted once, and sending 2 again is refused. For ann, 403 together
    // with her name shows that the digest itself was accepted.
    EXPECT_EQ(Run(uri, client.Header(nonce, uri, 1)).response.status, admitted) << algorithm;
    EXPECT_EQ(x_.user, client.user);
    EXPECT_EQ(Run(uri, client.Header(nonce, uri, 2)).response.status, admitted) << algorithm;
    EXPECT_EQ(Run(uri, client.Header(nonce, uri, 2)).response.status, 401) << "replayed";
    EXPECT_EQ(Run(uri, client.Header(nonce, "/digest/", 3)).response.status, 400)
        << "a response for another resource";
    DigestClient wrong = client;
    // Counts 4 and 5 are still unused, so these refusals come from the password and the nonce and
    // not from the replay check.
    wrong.password = "Secret";
    EXPECT_EQ(Run(uri, wrong.Header(nonce, uri, 4)).response.status, 401) << algorithm;
    // The response is computed over the altered nonce and is consistent in itself, so only the
    // server's check of its own nonces can refuse it.
    EXPECT_EQ(Run(uri, client.Header(nonce.substr(0, 60) + "0000", uri, 5)).response.status, 401)
        << "a nonce the server did not make";
  }
  // joe's password is a bcrypt hash: Digest cannot check it.
  std::string nonce = NonceFor("MD5");
  EXPECT_EQ(Run("/digest/a.txt", DigestClient{"joe", "MD5"}.Header(nonce, "/digest/a.txt", 1),
                "192.0.2.23")
                .response.status,
            401);
}

TEST_F(AuthorizeTest, AddressRulesAndSecureComeFirst) {
  struct Case {
    const char* target;
    const char* remote;
    int status;
  };
  const Case cases[] = {
      {"/local/a.txt", "127.0.0.1", 200},   {"/local/a.txt", "::ffff:127.0.0.1", 200},
      {"/local/a.txt", "::1", 200},         {"/local/a.txt", "127.0.0.2", 403},
      {"/local/a.txt", "2001:db8::1", 403}, {"/secure/a.txt?q=1&r=2", "127.0.0.1", 403},
  };
  for (const Case& c : cases) {
    Exchange& x = Run(c.target, "", c.remote);
    EXPECT_EQ(x.response.status, c.status) << c.target << " from " << c.remote;
    // A refusal must leave no file open in the exchange, as the body would be sent from it.
    if (c.status == 403) {
      EXPECT_EQ(x.response.file.get(), -1) << "nothing of the resource";
    }
  }
  // Once the host has a secure address, plain requests are sent there, path and query kept.
  auto secure = MakeEndpoint(std::make_shared<Http>(), "", 8443, std::make_shared<HttpLimits>(),
                             std::make_shared<MprSsl>());
  host_->data->secureEndpoint = secure;
  Exchange& x = Run("/secure/a.txt?q=1&r=2", "", "127.0.0.1");
  EXPECT_EQ(x.response.status, 301);
  // The port of the Host field, 8080, gives way to the secure endpoint's 8443.
  EXPECT_EQ(x.response.Find("Location"), "https://site.test:8443/secure/a.txt?q=1&r=2");
  // 443 is the default port for https, so it is left out of the URL.
  secure->port = 443;
  EXPECT_EQ(Run("/secure/").response.Find("Location"), "https://site.test/secure/");
}

TEST_F(AuthorizeTest, AnAddressThatKeepsFailingMustWait) {
  const char* attacker = "198.51.100.200";
  // The loop runs kFreeFailures + 1 times and each failure still gets 401; the wait applies from
  // the request after them. The address is used by no other test request, so its count starts at
  // zero.
  for (uint32_t i = 0; i < auth::FailureThrottle::kFreeFailures + 1; ++i)
    EXPECT_EQ(Run("/basic/a.txt", kJoeWrong, attacker).response.status, 401) << i;
  // Even the right password is refused while it waits: a guesser learns nothing.
  Exchange& x = Run("/basic/a.txt", "Basic am9lOnNlY3JldDI=", attacker);
  EXPECT_EQ(x.response.status, 429);
  // The value is in seconds, so the request above has to follow the last failure within that
  // second.
  EXPECT_EQ(x.response.Find("Retry-After"), "1");
  // Another address gets in as joe at once: the wait belongs to the address and not to the user.
  EXPECT_EQ(Run("/basic/a.txt", kJoeSecret, "198.51.100.201").response.status, 200);
}

}  // namespace
}  // namespace appweb::http
