/*
 * Runs configuration snippets through the parser and compares the resulting model, or the logged
 * error, with what is expected. Two tables carry most of it: good snippets come with a check of
 * the model, bad ones with the error code, place, directive and reason to find in the log. Table
 * rows rebuild the fixture, so that one row's settings cannot reach the next. The later tests
 * cover budgets for includes, copies, line lengths and counts, and how file names, homes and host
 * directives work together. A recurring rule is that a parse that fails changes nothing in the
 * server.
 */
#include "appweb/config/internal/Parser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/Log.h"
#include "appweb/runtime/internal/Runtime.h"
#include "tests/appweb/config/ConfigTestFixture.h"
#include "tests/integration/appweb/TestPki.h"

namespace appweb::test {
namespace {

using Check = std::function<void(ConfigTest&)>;

using appweb::testing::TestPki;

// One row of the good table: the files to create first, the text of main.conf, and a check that
// receives the fixture, so that a lambda without captures can reach the server.
struct GoodCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string config;
  Check check;
  // Files copied from a key and certificates made for the test (a TLS context must build).
  std::vector<std::pair<std::string, std::string TestPki::*>> pkiFiles = {};
};

class GoodConfigTest : public ConfigTest {
 public:
  // The order matters: the files and certificates must be in place before configure(), because
  // directives open them while the text is parsed.
  void run(const GoodCase& c) {
    for (const auto& [name, text] : c.files) write(name, text);
    // Keys are made just for the rows that ask for them, in a folder of their own, and then copied
    // to the names the snippet uses.
    if (!c.pkiFiles.empty()) {
      fs::create_directories(path("pki"));
      const TestPki pki = appweb::testing::MakeTestPki(path("pki"));
      for (const auto& [name, member] : c.pkiFiles) fs::copy_file(pki.*member, path(name));
    }
    // A failure returns from run() before the check, which would otherwise look into a model that
    // was not built. The loop then goes on with the next row.
    ASSERT_EQ(configure(c.config), 0) << c.name;
    // The message is built only when the expectation fails, and then the list has a first element
    // for front() to return.
    EXPECT_TRUE(errorLines().empty()) << c.name << ": " << errorLines().front();
    c.check(*this);
  }
};

// A host-defined directive that stores its value as ROOT in the route being parsed, for later
// lines to use as ${ROOT}.
int setTestVar(MaState* state, cchar*, cchar* value) {
  httpSetRouteVar(state->route, "ROOT", value);
  return 0;
}

// Within a host, route 0 is the default route and blocks follow in the order written. Endpoints
// are likewise numbered in the order of their Listen lines.
const GoodCase kGoodCases[] = {
    {"listen forms",
     {},
     "Listen 127.0.0.1:0\nListen 8081\nListen [::1]:8082\nListen *:8083\nlisten 127.0.0.1\n"
     "LISTEN localhost:8084\n",
     [](ConfigTest& t) {
       // A bare number is a port on any address, kept as an empty ip, and so is "*". An address
       // without a port gets 80, brackets are dropped from IPv6, and a host name is stored
       // unresolved.
       std::vector<std::pair<std::string, int>> expected = {{"127.0.0.1", 0},  {"", 8081},
                                                            {"::1", 8082},     {"", 8083},
                                                            {"127.0.0.1", 80}, {"localhost", 8084}};
       ASSERT_EQ(mprGetListLength(t.server_->endpoints), static_cast<int>(expected.size()));
       for (size_t i = 0; i < expected.size(); ++i) {
         HttpEndpoint* ep = t.endpoint(static_cast<int>(i));
         EXPECT_EQ(ep->ip, expected[i].first);
         EXPECT_EQ(ep->port, expected[i].second);
         EXPECT_EQ(ep->ssl, nullptr);
         EXPECT_EQ(ep->http, t.appweb_->http);
         EXPECT_EQ(item<HttpHost>(ep->hosts, 0), t.server_->defaultHost);
         // These compare pointers: the endpoints share the limits object of the default route and
         // have no copies, so a limit set after a Listen line still reaches them.
         EXPECT_EQ(ep->limits, t.endpoint(0)->limits);
         EXPECT_EQ(ep->limits, t.defaultRoute()->data->limits.get());
         EXPECT_EQ(ep->data->server, t.server_);
       }
     }},
    {"documents, home and aliases resolve against the home in force",
     {{"sub/.keep", ""}},
     "Documents web\nHome sub\nAlias /icons/ icons\nDocumentRoot \"/abs/docs\"\n",
     [](ConfigTest& t) {
       // The later DocumentRoot replaces what Documents set, and an absolute path ignores the
       // home.
       EXPECT_STREQ(httpGetRouteDir(t.defaultRoute()), "/abs/docs");
       EXPECT_EQ(*t.defaultRoute()->data->documents(), "/abs/docs");
       EXPECT_EQ(t.server_->home, t.path("sub"));
       ASSERT_EQ(t.defaultRoute()->data->aliases.size(), 1u);
       EXPECT_EQ(t.defaultRoute()->data->aliases[0].prefix, "/icons/");
       // Alias comes after "Home sub", so icons resolves to sub/icons. The .keep file is there to
       // create the folder, since Home refuses one that does not exist.
       EXPECT_EQ(t.defaultRoute()->data->aliases[0].path, t.path("sub/icons"));
     }},
    {"limits and timeouts",
     {},
     "LimitRequestBody 1MB\nLimitRequestHeader 16K\nLimitRequestHeaderLines 40\nLimitUri 2k\n"
     "LimitKeepAlive 10\nLimitConnections 500\nLimitClients unlimited\nLimitWorkers 3\n"
     "RequestTimeout 2mins\nInactivityTimeout 30 secs\nRequestParseTimeout never\nListen 9000\n",
     [](ConfigTest& t) {
       HttpLimits* limits = t.endpoint(0)->limits;
       // Size suffixes count in 1024s in either case: 1MB is 1048576 and 2k is 2048.
       EXPECT_EQ(limits->receiveBodySize, 1024 * 1024);
       EXPECT_EQ(limits->headerSize, 16 * 1024);
       EXPECT_EQ(limits->headerCount, 40);
       EXPECT_EQ(limits->uriSize, 2048);
       EXPECT_EQ(limits->keepAliveMax, 10);
       EXPECT_EQ(limits->connectionsMax, 500);
       EXPECT_EQ(limits->clientMax, HTTP_UNLIMITED);
       EXPECT_EQ(limits->workerMax, 3);
       // Timeouts are kept in milliseconds, so 2mins becomes 2 * 60 * 1000 = 120000. The unit may
       // also stand apart from the number, as in "30 secs".
       EXPECT_EQ(limits->requestTimeout, 120000);
       EXPECT_EQ(limits->inactivityTimeout, 30000);
       EXPECT_EQ(limits->requestParseTimeout, HTTP_UNLIMITED);
       // The worker limit goes further than the limits object: it also sets the size of the
       // running worker pool.
       EXPECT_EQ(Runtime::get()->WorkerCount(), 3);
     }},
    {"a route starts from a copy of its parent",
     {},
     "Documents web\nDirectoryIndex main.html home.html\nAddType text/x-custom .cst\n"
     "<Route /files/>\n  Documents files\n  SetHandler dirHandler\n  Methods GET head\n"
     "  LimitRequestBody 10\n  Prefix /files\n</Route>\nHeader set X-Frame-Options DENY\n",
     [](ConfigTest& t) {
       HttpHost* host = t.server_->defaultHost;
       ASSERT_EQ(mprGetListLength(host->routes), 2);
       RouteData& top = *t.defaultRoute()->data;
       HttpRoute* files = t.route(host, 1);
       RouteData& inner = *files->data;
       EXPECT_STREQ(files->pattern, "/files/");
       EXPECT_STREQ(files->dir, t.path("files").c_str());
       EXPECT_STREQ(t.defaultRoute()->dir, t.path("web").c_str());
       EXPECT_EQ(inner.handler, HandlerKind::kDir);
       EXPECT_EQ(top.handler, HandlerKind::kFile);
       // The block sets no index of its own, so this list came with the copy made when the block
       // opened.
       EXPECT_EQ(inner.indexes, (std::vector<std::string>{"main.html", "home.html"}));
       EXPECT_EQ(inner.mimeTypes.at("cst"), "text/x-custom");
       EXPECT_EQ(inner.methods, (std::vector<std::string>{"GET", "HEAD"}));
       EXPECT_TRUE(top.methods.empty());
       EXPECT_EQ(inner.prefix, "/files");
       // The limits are copied with the route. If parent and block shared one object, the 10 bytes
       // set here would also bind the default route.
       EXPECT_EQ(inner.limits->receiveBodySize, 10);
       EXPECT_EQ(top.limits->receiveBodySize, HttpLimits().receiveBodySize);
       // Header is written after the block has closed, so the block's earlier copy does not have
       // it.
       EXPECT_TRUE(inner.headers.empty());
       ASSERT_EQ(top.headers.size(), 1u);
       EXPECT_EQ(top.headers[0].op, HeaderRule::Op::kSet);
       EXPECT_EQ(top.headers[0].name, "X-Frame-Options");
       EXPECT_EQ(top.headers[0].value, "DENY");
     }},
    {"route variables expand in later directives of the route",
     {},
     "Alias /early/ ${ROOT}/early\nTest.SetVar /srv/x\nDocuments ${ROOT}/docs\n<Route /a/>\n"
     "  Alias /b/ ${ROOT}/b\n  ErrorDocument 404 /${NOPE}.html\n  Redirect temp /old "
     "${env.APPWEB_TEST_TARGET}\n"
     "</Route>\n",
     [](ConfigTest& t) {
       RouteData& top = *t.defaultRoute()->data;
       // An unknown variable stays as plain text. The path then does not begin with a slash and is
       // resolved against the home like any relative one.
       EXPECT_EQ(top.aliases[0].path, t.path("${ROOT}/early")) << "no variable yet";
       EXPECT_STREQ(t.defaultRoute()->dir, "/srv/x/docs");
       RouteData& inner = *t.route(t.server_->defaultHost, 1)->data;
       // The block starts with the parent's alias, so its own is the last one. ROOT was inherited
       // too.
       EXPECT_EQ(inner.aliases.back().path, "/srv/x/b");
       EXPECT_EQ(inner.errorDocuments.at(404), "/${NOPE}.html");
       ASSERT_EQ(inner.redirects.size(), 1u);
       EXPECT_EQ(inner.redirects[0].status, 302);
       EXPECT_EQ(inner.redirects[0].from, "/old");
       // The env. prefix reads the process environment, which the test body sets before it runs
       // the rows.
       EXPECT_EQ(inner.redirects[0].to, "https://example.test/new");
     }},
    {"virtual hosts bind to the endpoints of their address",
     {},
     "Documents main\nListen 127.0.0.1:9001\nListen 127.0.0.1:9002\n<VirtualHost *:9002>\n"
     "  ServerName www.Example.com\n  Documents vhost\n  LimitUri 100\n</VirtualHost>\n"
     "<If sslModule>\n<VirtualHost site.test:9003>\n  Listen "
     "127.0.0.1:9003\n</VirtualHost>\n</If>\n",
     [](ConfigTest& t) {
       // Two endpoints come from the top level and the third from the Listen inside the second
       // virtual host.
       ASSERT_EQ(mprGetListLength(t.server_->endpoints), 3);
       EXPECT_EQ(mprGetListLength(t.endpoint(0)->hosts), 1);
       // "*:9002" matches any address with that port, so the host joins the second endpoint behind
       // the default host and leaves port 9001 alone.
       ASSERT_EQ(mprGetListLength(t.endpoint(1)->hosts), 2);
       HttpHost* vhost = item<HttpHost>(t.endpoint(1)->hosts, 1);
       EXPECT_EQ(item<HttpHost>(t.endpoint(1)->hosts, 0), t.server_->defaultHost);
       EXPECT_TRUE(vhost->data->isVirtual);
       EXPECT_EQ(vhost->data->names, (std::vector<std::string>{"www.example.com"}));
       EXPECT_STREQ(t.route(vhost, 0)->dir, t.path("vhost").c_str());
       EXPECT_STREQ(t.defaultRoute()->dir, t.path("main").c_str());
       EXPECT_EQ(t.route(vhost, 0)->data->limits->uriSize, 100);
       // LimitUri 100 belongs to the virtual host's route. The endpoint keeps the limits of the
       // default host.
       EXPECT_EQ(t.endpoint(1)->limits->uriSize, HttpLimits().uriSize);
       // A Listen inside a block binds its endpoint to that host alone, without the default host.
       // Having no ServerName, the host takes its name from the block's address.
       HttpHost* named = item<HttpHost>(t.endpoint(2)->hosts, 0);
       EXPECT_EQ(named->data->names, (std::vector<std::string>{"site.test"}));
       EXPECT_EQ(mprGetListLength(t.endpoint(2)->hosts), 1);
     }},
    {"conditional blocks",
     {},
     "<If sslModule>\n  Documents yes\n<else>\n  Documents no\n</If>\n<If !SSL_MODULE>\n"
     "  Bogus directive is never looked at\n  <Route /never/>\n  </Route>\n</If>\n"
     "<If NOT_DEFINED>\n  DirectoryIndex never.html\n<else>\n  <If sslModule>\n    Prefix /p\n  "
     "</If>\n</If>\n",
     [](ConfigTest& t) {
       // Both spellings, sslModule and SSL_MODULE, count as defined: the first <If> is taken and
       // the negated one is skipped.
       EXPECT_STREQ(t.defaultRoute()->dir, t.path("yes").c_str());
       // The <Route> in the skipped part makes no route, but its closing line still has to be
       // paired up for the right </If> to be found.
       EXPECT_EQ(mprGetListLength(t.server_->defaultHost->routes), 1);
       EXPECT_EQ(t.defaultRoute()->data->indexes, (std::vector<std::string>{"index.html"}));
       EXPECT_EQ(t.defaultRoute()->data->prefix, "/p");
     }},
    {"include with globs, in name order",
     {{"conf.d/b.conf", "Listen 9102\n"},
      {"conf.d/a.conf", "Listen 9101\nInclude more.conf\n"},
      {"more.conf", "Listen 9100\n"}},
     "Include conf.d/*.conf\nInclude conf.d/none*.conf\n",
     [](ConfigTest& t) {
       ASSERT_EQ(mprGetListLength(t.server_->endpoints), 3);
       // An include is read in place: a.conf gives 9101 and then pulls in 9100 before b.conf gives
       // 9102. The nested name is looked up from the home, not from conf.d. A pattern that matches
       // nothing is no error, unlike a plain missing name.
       EXPECT_EQ(t.endpoint(0)->port, 9101);
       EXPECT_EQ(t.endpoint(1)->port, 9100);
       EXPECT_EQ(t.endpoint(2)->port, 9102);
     }},
    {"error log",
     {{"logs/.keep", ""}},
     "ErrorLog logs/error.log level=4 size=1MB backup=3 anew\n",
     [](ConfigTest& t) {
       ASSERT_NE(mprGetLogFile(), nullptr);
       EXPECT_STREQ(mprGetLogFile()->path, t.path("logs/error.log").c_str());
       EXPECT_EQ(LogLevel(), 4);
     }},
    {"TLS settings of the host",
     {{"ca/.keep", ""}},
     "ListenSecure 127.0.0.1:9443\nSSLCertificateFile cert.pem\nSSLCertificateKeyFile \"key.pem\"\n"
     "SSLCACertificatePath ca\nSSLProtocol ALL -TLSv1 -TLSv1.1\nSSLCipherSuite HIGH:!aNULL\n"
     "SSLVerifyClient optional\nListen 127.0.0.1:9080\n",
     [](ConfigTest& t) {
       MprSsl* ssl = t.endpoint(0)->ssl;
       // ListenSecure stands before the certificate lines, so the TLS settings must be completed
       // after the endpoint has been declared.
       ASSERT_NE(ssl, nullptr);
       EXPECT_EQ(ssl->certFile, t.path("cert.pem"));
       EXPECT_EQ(ssl->keyFile, t.path("key.pem"));
       EXPECT_EQ(ssl->caPath, t.path("ca"));
       // The list is worked through from the left: ALL, less the two named, leaves TLS 1.2 and
       // 1.3.
       EXPECT_EQ(ssl->protocols, MPR_PROTO_TLSV1_2 | MPR_PROTO_TLSV1_3);
       EXPECT_EQ(ssl->ciphers, "HIGH:!aNULL");
       EXPECT_EQ(ssl->verifyClient, MprSslVerify::kOptional);
       EXPECT_EQ(t.endpoint(0)->port, 9443);
       // Having TLS settings on the host does not turn a plain Listen into a secure one.
       EXPECT_EQ(t.endpoint(1)->ssl, nullptr);
     },
     {{"cert.pem", &TestPki::serverCert}, {"key.pem", &TestPki::serverKey}}},
    {"handlers, types and responses",
     {{"mime.types", "# comment\ntext/x-a  aa ab\n\napplication/x-b bb\nbroken\n"}},
     "AddHandler dirHandler .dir listing\nAddHandler fileHandler\nTypesConfig mime.types\n"
     "AddType text/x-override .aa\nHeader remove Server\nHeader add X-A \"one two\"\n"
     "ErrorDocument 500 /errors/500.html\nRedirect 301 /a /b\nRedirect gone /c\n"
     "LoadModule sslModule mod_ssl.so\nMethods remove TRACE\n",
     [](ConfigTest& t) {
       RouteData& route = *t.defaultRoute()->data;
       EXPECT_EQ(route.extensionHandlers.at("dir"), HandlerKind::kDir);
       // Extensions are stored without their dot, and may be written without it.
       EXPECT_EQ(route.extensionHandlers.at("listing"), HandlerKind::kDir);
       // AddHandler without an extension is stored under the empty key.
       EXPECT_EQ(route.extensionHandlers.at(""), HandlerKind::kFile);
       // AddType comes after TypesConfig and wins for aa, while ab keeps the type from the file.
       // The line "broken", a word without extensions, does not make the file fail.
       EXPECT_EQ(route.mimeTypes.at("aa"), "text/x-override");
       EXPECT_EQ(route.mimeTypes.at("ab"), "text/x-a");
       EXPECT_EQ(route.mimeTypes.at("bb"), "application/x-b");
       ASSERT_EQ(route.headers.size(), 2u);
       EXPECT_EQ(route.headers[0].op, HeaderRule::Op::kRemove);
       EXPECT_EQ(route.headers[1].value, "one two");
       EXPECT_EQ(route.errorDocuments.at(500), "/errors/500.html");
       ASSERT_EQ(route.redirects.size(), 2u);
       EXPECT_EQ(route.redirects[0].status, 301);
       EXPECT_EQ(route.redirects[0].to, "/b");
       // "gone" stands for 410 and takes no target.
       EXPECT_EQ(route.redirects[1].status, 410);
       EXPECT_EQ(std::count(route.methods.begin(), route.methods.end(), "TRACE"), 0);
       // An untouched route has an empty method list. Removing one method leaves a list that names
       // the others, so GET must be in it.
       EXPECT_EQ(std::count(route.methods.begin(), route.methods.end(), "GET"), 1);
     }},
    {"content codings, cache lifetimes and charsets, inherited by routes",
     {},
     "Map compressed\nCompress br 4 min=1k max=2MB application/x-extra\nCompressCache 8MB\n"
     "Cache client=1day extensions=\"css, .js\"\nCache client=3600 types=text/html methods=get\n"
     "AddDefaultCharset off\n<Route /inner/>\n  Compress off\n  AddDefaultCharset ISO-8859-1\n"
     "</Route>\n",
     [](ConfigTest& t) {
       RouteData& route = *t.defaultRoute()->data;
       EXPECT_TRUE(route.mapCompressed);
       ASSERT_NE(route.compress, nullptr);
       // Naming br alone selects brotli and leaves gzip off.
       EXPECT_FALSE(route.compress->gzip);
       EXPECT_TRUE(route.compress->brotli);
       EXPECT_EQ(route.compress->level, 4);
       EXPECT_EQ(route.compress->minSize, 1024u);
       EXPECT_EQ(route.compress->maxSize, 2u * 1024 * 1024);
       EXPECT_EQ(route.compress->types, (std::vector<std::string>{"application/x-extra"}));
       EXPECT_EQ(route.compressCacheSize, 8u * 1024 * 1024);
       ASSERT_EQ(route.cacheRules.size(), 2u);
       // Lifetimes are kept in seconds: 1day is 24 * 60 * 60 = 86400, and a bare 3600 is taken as
       // seconds already.
       EXPECT_EQ(route.cacheRules[0].maxAgeSeconds, 86400);
       // The quoted list is split at its comma, and the space and the leading dot are dropped.
       EXPECT_EQ(route.cacheRules[0].extensions, (std::vector<std::string>{"css", "js"}));
       EXPECT_EQ(route.cacheRules[1].maxAgeSeconds, 3600);
       EXPECT_EQ(route.cacheRules[1].types, (std::vector<std::string>{"text/html"}));
       EXPECT_EQ(route.cacheRules[1].methods, (std::vector<std::string>{"GET"}));
       // "off" is stored as an empty charset, and the block then replaces it with a lower-case
       // name.
       EXPECT_EQ(route.defaultCharset, "");
       const RouteData& inner = *t.route(t.server_->defaultHost, 1)->data;
       EXPECT_TRUE(inner.mapCompressed);
       // "Compress off" clears the pointer in the block's copy; the parent's was checked above and
       // is still set.
       EXPECT_EQ(inner.compress, nullptr);
       EXPECT_EQ(inner.cacheRules.size(), 2u);
       EXPECT_EQ(inner.defaultCharset, "iso-8859-1");
     }},
    {"regular-expression routes are compiled once, where they are written",
     {},
     "AddType \"text/plain; charset=utf-8\" txt\n<Route ^/(a|b)*$>\n</Route>\n"
     "<Route /plain/>\n</Route>\n",
     [](ConfigTest& t) {
       HttpHost* host = t.server_->defaultHost;
       ASSERT_EQ(mprGetListLength(host->routes), 3);
       EXPECT_EQ(t.defaultRoute()->data->mimeTypes.at("txt"), "text/plain; charset=utf-8");
       EXPECT_EQ(t.defaultRoute()->data->matcher, nullptr);
       EXPECT_EQ(t.route(host, 2)->data->matcher, nullptr);
       const auto& matcher = t.route(host, 1)->data->matcher;
       ASSERT_NE(matcher, nullptr);
       // A repeated group over 6000 characters is a hard input for a matcher that recurses for
       // each character, as it can use up the stack.
       EXPECT_TRUE(matcher->Matches("/" + std::string(6000, 'a')));
       // The pattern is anchored at both ends, so the c, which no branch accepts, makes the whole
       // path fail.
       EXPECT_FALSE(matcher->Matches("/abc"));
       EXPECT_EQ(t.route(host, 1)->data->origin, t.path("main.conf") + ":2");
     }},
};

TEST_F(GoodConfigTest, SnippetsBuildTheExpectedModel) {
  // This registration just proves that the call succeeds. The first TearDown() discards it, which
  // is why the loop registers the directive again.
  ASSERT_EQ(maAddDirective(appweb_, "Test.SetVar", setTestVar), 0);
  ::setenv("APPWEB_TEST_TARGET", "https://example.test/new", 1);
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp() once, so each pass tears down first. The last fixture
    // is left for the framework to take down.
    TearDown();
    SetUp();
    maAddDirective(appweb_, "Test.SetVar", setTestVar);
    run(c);
  }
}

// One row of the bad table. The code, the place, the directive and the reason are each compared on
// their own, so a row fails on the part that is wrong.
struct BadCase {
  std::vector<std::pair<std::string, std::string>> files;
  std::string config;
  int code;           // 0: any negative code
  std::string where;  // "line N" of main.conf as written here, or a file and line as logged
  // Empty when the line is refused before a directive is read from it, as for invalid UTF-8 or too
  // long a line. A block still open at the end of its file is named in lower case, as "<route".
  std::string directive;
  std::string reason;
};

// Some rows need a closer look. In ^/a{2,1} the offset 7 is the closing brace, counting from 0 at
// the caret. Main.conf and a.conf include each other, and the error is placed in a.conf, where the
// loop closes. The b.conf row shows that a block must be closed in the file that opened it, even
// if the including file has a matching </Route>. Control characters are reported with the same
// message as invalid UTF-8.
const BadCase kBadCases[] = {
    {{},
     "Listen 127.0.0.1:9001\nBogus 1\n",
     MPR_ERR_BAD_SYNTAX,
     "line 2",
     "Bogus",
     "unknown directive"},
    {{}, "Listen 1.2.3.4:99999\n", MPR_ERR_BAD_SYNTAX, "line 1", "Listen", "bad address"},
    {{}, "Listen [::1:80\n", MPR_ERR_BAD_SYNTAX, "line 1", "Listen", "bad address"},
    {{}, "Listen\n", MPR_ERR_BAD_SYNTAX, "line 1", "Listen", "expected one address"},
    {{},
     "Listen 9001\nListen 9001\n",
     MPR_ERR_ALREADY_EXISTS,
     "line 2",
     "Listen",
     "already listening"},
    {{},
     "Documents web\n<Route /x/>\n  Documents a\n",
     MPR_ERR_BAD_SYNTAX,
     "line 3",
     "<route",
     "opened at line 4"},
    {{}, "</Route>\n", MPR_ERR_BAD_SYNTAX, "line 1", "</Route>", "without a matching open block"},
    {{},
     "<Route /a/>\n</VirtualHost>\n</Route>\n",
     MPR_ERR_BAD_SYNTAX,
     "line 2",
     "</VirtualHost>",
     "without a matching"},
    {{}, "<Route /x/\n</Route>\n", MPR_ERR_BAD_SYNTAX, "line 1", "<Route", "closing '>'"},
    {{}, "<Route relative>\n</Route>\n", MPR_ERR_BAD_SYNTAX, "line 1", "<Route", "starts with"},
    {{}, "<Route ^([a-z>\n</Route>\n", MPR_ERR_BAD_SYNTAX, "line 1", "<Route", "bad pattern"},
    {{},
     "<Route ^/a{2,1}>\n</Route>\n",
     MPR_ERR_BAD_SYNTAX,
     "line 1",
     "<Route",
     "out of order in {} quantifier at offset 7"},
    {{},
     "<Route ^/" + std::string(600, 'a') + ">\n</Route>\n",
     MPR_ERR_BAD_SYNTAX,
     "line 1",
     "<Route",
     "longer than 512"},
    {{},
     "AddType \"text/plain; charset\" txt\n",
     MPR_ERR_BAD_VALUE,
     "line 1",
     "AddType",
     "bad MIME"},
    {{},
     "<Route /a/>\n<VirtualHost *:80>\n</VirtualHost>\n</Route>\n",
     MPR_ERR_BAD_SYNTAX,
     "line 2",
     "<VirtualHost",
     "top level"},
    {{}, "<else>\n", MPR_ERR_BAD_SYNTAX, "line 1", "<else", "outside an <If>"},
    {{},
     "<If sslModule>\n<else>\n<else>\n</If>\n",
     MPR_ERR_BAD_SYNTAX,
     "line 3",
     "<else",
     "outside an <If>"},
    {{},
     "<If sslModule>\n</If sslModule>\n",
     MPR_ERR_BAD_SYNTAX,
     "line 2",
     "</If>",
     "take no arguments"},
    {{}, "<If sslModule>\nListen 9001\n", MPR_ERR_BAD_SYNTAX, "line 2", "<if", "opened at line 3"},
    {{}, "LimitRequestBody 12XB\n", MPR_ERR_BAD_VALUE, "line 1", "LimitRequestBody", "bad value"},
    {{},
     "LimitRequestBody 99999999999999999999\n",
     MPR_ERR_BAD_VALUE,
     "line 1",
     "LimitRequestBody",
     "bad value"},
    {{}, "LimitWorkers 0\n", MPR_ERR_BAD_VALUE, "line 1", "LimitWorkers", "workers must be"},
    {{}, "RequestTimeout soon\n", MPR_ERR_BAD_VALUE, "line 1", "RequestTimeout", "bad value"},
    {{}, "Include missing.conf\n", MPR_ERR_CANT_OPEN, "line 1", "Include", "cannot open"},
    {{{"a.conf", "# loop\nInclude main.conf\n"}},
     "Include a.conf\n",
     MPR_ERR_BAD_STATE,
     "a.conf\" at line 2",
     "Include",
     "includes itself"},
    {{{"b.conf", "<Route /b/>\n"}},
     "Include b.conf\n</Route>\n",
     MPR_ERR_BAD_SYNTAX,
     "b.conf\" at line 1",
     "<route",
     "not closed"},
    {{}, "Documents web\nDocuments \xff\n", MPR_ERR_BAD_FORMAT, "line 2", "", "not valid UTF-8"},
    {{}, "Documents \xc0\xaf\n", MPR_ERR_BAD_FORMAT, "line 1", "", "not valid UTF-8"},
    {{}, "Documents a\x01z\n", MPR_ERR_BAD_FORMAT, "line 1", "", "not valid UTF-8"},
    {{}, "# " + std::string(9000, 'x') + "\n", MPR_ERR_WONT_FIT, "line 1", "", "line too long"},
    {{},
     "LoadModule phpHandler mod_php.so\n",
     MPR_ERR_CANT_LOAD,
     "line 1",
     "LoadModule",
     "not built in"},
    {{},
     "Listen 9001\nListenSecure 127.0.0.1:9443\n",
     MPR_ERR_BAD_STATE,
     "line 2",
     "ListenSecure",
     "SSLCertificateFile"},
    {{},
     "SSLCertificateFile /nonexistent/cert.pem\n",
     MPR_ERR_CANT_ACCESS,
     "line 1",
     "SSLCertificateFile",
     "cannot read"},
    {{}, "SSLProtocol +SSLv3\n", MPR_ERR_BAD_VALUE, "line 1", "SSLProtocol", "not supported"},
    {{}, "Header bogus X y\n", MPR_ERR_BAD_SYNTAX, "line 1", "Header", "expected add"},
    {{}, "Header set Bad:Name y\n", MPR_ERR_BAD_VALUE, "line 1", "Header", "bad header name"},
    {{}, "ErrorLog x.log level=12\n", MPR_ERR_BAD_VALUE, "line 1", "ErrorLog", "level must be"},
    {{},
     "Listen 9001\nErrorLog no/such/dir/x.log\n",
     MPR_ERR_CANT_OPEN,
     "line 2",
     "ErrorLog",
     "cannot open"},
    {{}, "ErrorLog x.log rotate\n", MPR_ERR_BAD_SYNTAX, "line 1", "ErrorLog", "unknown option"},
    {{}, "DirectoryIndex ../x\n", MPR_ERR_BAD_VALUE, "line 1", "DirectoryIndex", "bad index"},
    {{}, "Redirect 301 /a\n", MPR_ERR_BAD_SYNTAX, "line 1", "Redirect", "expected [status]"},
    {{}, "SetHandler phpHandler\n", MPR_ERR_BAD_VALUE, "line 1", "SetHandler", "unknown handler"},
    {{}, "Documents \"abc\n", MPR_ERR_BAD_SYNTAX, "line 1", "Documents", "expected one path"},
    {{}, "Home nowhere\n", MPR_ERR_CANT_ACCESS, "line 1", "Home", "no directory"},
    {{}, "ErrorDocument 200 /x.html\n", MPR_ERR_BAD_SYNTAX, "line 1", "ErrorDocument", "400-599"},
    {{}, "Test.Fail\n", MPR_ERR_BAD_SYNTAX, "line 1", "Test.Fail", "failed with error -8"},
    {{}, "TypesConfig /dev/zero\n", MPR_ERR_CANT_OPEN, "line 1", "TypesConfig", "cannot open"},
    {{}, "Map extensions\n", MPR_ERR_BAD_SYNTAX, "line 1", "Map", "expected \"compressed\""},
    {{}, "Compress zstd\n", MPR_ERR_BAD_SYNTAX, "line 1", "Compress", "unknown argument"},
    {{}, "Compress gzip 12\n", MPR_ERR_BAD_SYNTAX, "line 1", "Compress", "level is 1 to 9"},
    {{}, "Compress min=2k max=1k\n", MPR_ERR_BAD_VALUE, "line 1", "Compress", "min is larger"},
    {{}, "CompressCache lots\n", MPR_ERR_BAD_VALUE, "line 1", "CompressCache", "expected a size"},
    {{},
     "Listen 9001\nCache client=1fortnight\n",
     MPR_ERR_BAD_SYNTAX,
     "line 2",
     "Cache",
     "bad lifespan \"1fortnight\""},
    {{}, "Cache client=never\n", MPR_ERR_BAD_SYNTAX, "line 1", "Cache", "bad lifespan"},
    {{}, "Cache server=1day\n", MPR_ERR_BAD_SYNTAX, "line 1", "Cache", "unknown option"},
    {{}, "Cache extensions=css\n", MPR_ERR_BAD_SYNTAX, "line 1", "Cache", "expected client="},
    {{}, "Cache client=1h types=text\n", MPR_ERR_BAD_SYNTAX, "line 1", "Cache", "bad types"},
    {{}, "AddDefaultCharset\n", MPR_ERR_BAD_SYNTAX, "line 1", "AddDefaultCharset", "expected"},
};

// Returns an error without a message of its own, so the parser has to supply one. The table
// expects the text "failed with error -8" for this code.
int failingDirective(MaState*, cchar*, cchar*) {
  return MPR_ERR_BAD_SYNTAX;
}

TEST_F(ConfigTest, BadSnippetsFailWithOneErrorLineAndApplyNothing) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.config.substr(0, 80));
    TearDown();
    SetUp();
    maAddDirective(appweb_, "Test.Fail", failingDirective);
    // The worker count and the host pointer are noted before the parse, to show afterwards that
    // neither has changed.
    int workers = Runtime::get()->WorkerCount();
    HttpHost* host = server_->defaultHost;
    for (const auto& [name, text] : c.files) write(name, text);
    // Two valid lines come before each snippet. They would change the worker count and the log
    // file, so the checks below can tell whether a failed parse applied its earlier lines.
    int result = configure("LimitWorkers 7\nErrorLog stdout level=5\n" + c.config);
    if (c.code) {
      EXPECT_EQ(result, c.code);
    } else {
      EXPECT_LT(result, 0);
    }
    auto errors = errorLines();
    // One mistake must give one line, without follow-up errors. The assertion also guards the
    // access to errors[0].
    ASSERT_EQ(errors.size(), 1u);
    const std::string& line = errors[0];
    std::string where = c.where;
    if (where.starts_with("line "))
      where = "main.conf\" at line " + std::to_string(std::stoi(where.substr(5)) + 2);
    EXPECT_NE(line.find(where), std::string::npos) << line;
    EXPECT_NE(line.find("directive \"" + c.directive + "\""), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(mprGetListLength(server_->endpoints), 0);
    // The same pointer as before shows that the failed parse did not put a new host in place of
    // the old.
    EXPECT_EQ(server_->defaultHost, host);
    EXPECT_EQ(httpGetRouteDir(defaultRoute()), nullptr);
    EXPECT_EQ(Runtime::get()->WorkerCount(), workers);
    EXPECT_STREQ(mprGetLogFile()->path, log_.c_str());
  }
}

TEST_F(ConfigTest, MissingFileAndArguments) {
  EXPECT_EQ(maConfigureServer(server_, path("nope.conf").c_str(), nullptr, nullptr, nullptr, 0),
            MPR_ERR_CANT_OPEN);
  ASSERT_EQ(errorLines().size(), 1u);
  EXPECT_NE(errorLines()[0].find("nope.conf"), std::string::npos);
  EXPECT_EQ(maConfigureServer(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MPR_ERR_BAD_ARGS);
  // Writing a file below dir.conf makes dir.conf a directory. That is reported as unreadable, not
  // as missing.
  write("dir.conf/x", "");
  EXPECT_EQ(maConfigureServer(server_, path("dir.conf").c_str(), nullptr, nullptr, nullptr, 0),
            MPR_ERR_CANT_READ);
}

TEST_F(ConfigTest, IncludesThatMultiplyStopAtABudget) {
  // Four levels of 40 includes each would read the innermost file 2.5 million times.
  std::string text;
  // Each file names the next level 40 times, so l4.conf would be read 40 * 40 * 40 * 40 = 2560000
  // times. No file includes itself, so the check for loops does not help and a budget has to stop
  // it.
  for (int level = 3; level >= 0; --level) {
    text.clear();
    for (int i = 0; i < 40; ++i) text += "Include l" + std::to_string(level + 1) + ".conf\n";
    write("l" + std::to_string(level) + ".conf", text);
  }
  // The innermost file is one comment of 503 bytes with its line end. It sets nothing, so what
  // counts against the budget is the reading itself.
  write("l4.conf", "# " + std::string(500, 'x') + "\n");
  EXPECT_EQ(configure("Include l0.conf\n"), MPR_ERR_WONT_FIT);
  auto errors = errorLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("directive \"Include\""), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("exceeds"), std::string::npos) << errors[0];
}

TEST_F(ConfigTest, BlocksThatCopyTooMuchStopAtABudget) {
  // 4 MB of headers in the default route, copied by every block that inherits it.
  std::string text;
  for (int i = 0; i < 500; ++i) text += "Header add X-Pad " + std::string(8000, 'p') + "\n";
  std::string routes;
  std::string hosts;
  // Sixty copies of 4 MB would come to 240 MB. Routes and virtual hosts are tried separately,
  // since both kinds of block start from the default settings.
  for (int i = 0; i < 60; ++i) {
    routes += "<Route /r" + std::to_string(i) + "/>\n</Route>\n";
    hosts += "<VirtualHost *:80>\n</VirtualHost>\n";
  }
  for (const std::string& blocks : {routes, hosts}) {
    SCOPED_TRACE(blocks.substr(0, 20));
    TearDown();
    SetUp();
    EXPECT_EQ(configure(text + blocks), MPR_ERR_WONT_FIT);
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("MiB of inherited settings"), std::string::npos) << errors[0];
    // The blocks that did fit before the budget ran out are dropped as well, leaving just the
    // default route.
    EXPECT_EQ(mprGetListLength(server_->defaultHost->routes), 1);
  }
  TearDown();
  SetUp();
  std::string types;
  for (int i = 0; i < 2000; ++i)
    types += "application/x-type" + std::to_string(i) + " ext" + std::to_string(i) + "\n";
  write("mime.types", types);
  routes.clear();
  // The counterpart to the budget: 500 routes that each inherit 2000 types would be a million
  // entries if counted in full, and such a configuration must still load.
  for (int i = 0; i < 500; ++i) routes += "<Route /r" + std::to_string(i) + "/>\n</Route>\n";
  EXPECT_EQ(configure("TypesConfig mime.types\n" + routes), 0)
      << "hundreds of routes with a full MIME table are fine";
}

TEST_F(ConfigTest, FifosAreRefusedWithoutWaitingForAWriter) {
  // A plain open of a FIFO waits until the other end is opened, which does not happen here, so a
  // directive that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const char* directive : {"TypesConfig", "Include", "ErrorLog"}) {
    SCOPED_TRACE(directive);
    EXPECT_LT(configure(std::string(directive) + " fifo\n"), 0);
    auto errors = errorLines();
    ASSERT_FALSE(errors.empty());
    // The fixture is not rebuilt in this loop, so errors pile up in the log and the newest is the
    // last.
    EXPECT_NE(errors.back().find(std::string("directive \"") + directive + "\""), std::string::npos)
        << errors.back();
  }
}

TEST_F(ConfigTest, VariablesCannotExpandALineWithoutBound) {
  ::setenv("APPWEB_TEST_LONG", std::string(4000, 'x').c_str(), 1);
  std::string many;
  // As written, the line is under 500 characters and passes the length check. Expanded, it holds
  // 20 * 4000 = 80000, so the length has to be checked again after expansion.
  for (int i = 0; i < 20; ++i) many += "${env.APPWEB_TEST_LONG}";
  EXPECT_EQ(configure("Header add X-A " + many + "\n"), MPR_ERR_WONT_FIT);
  auto errors = errorLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("directive \"Header\": line too long once its variables are expanded"),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(defaultRoute()->data->headers.empty());
  EXPECT_EQ(configure("Header add X-A ${env.APPWEB_TEST_LONG}\n"), 0) << "one long value is fine";
  ::unsetenv("APPWEB_TEST_LONG");
}

TEST_F(ConfigTest, VariablesCannotBringLineBreaks) {
  ::setenv("APPWEB_TEST_BREAK", "a\r\nSet-Cookie: forged=1", 1);
  // The line itself is clean text; the CR LF arrives with the variable's value. In HTTP it would
  // end the X-A field and start a Set-Cookie field, so values are checked after expansion as well.
  EXPECT_EQ(configure("Header add X-A ${env.APPWEB_TEST_BREAK}\n"), MPR_ERR_BAD_FORMAT);
  ::unsetenv("APPWEB_TEST_BREAK");
  auto errors = errorLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("directive \"Header\": a variable's value is not valid"),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(defaultRoute()->data->headers.empty());
}

TEST_F(ConfigTest, EndpointsAndVirtualHostsAreBounded) {
  std::string listens;
  std::string hosts;
  for (int i = 1; i <= 1024; ++i) {
    listens += "Listen 127.0.0.1:" + std::to_string(i) + "\n";
    // Without a port the block matches any endpoint, so in the combined run each host is bound to
    // all 1024 of them.
    hosts += "<VirtualHost *>\n</VirtualHost>\n";
  }
  ASSERT_EQ(configure(listens + hosts), 0) << "1024 of each, every host on every endpoint";
  // The 1024 virtual hosts and the default host make 1025.
  EXPECT_EQ(mprGetListLength(endpoint(1023)->hosts), 1025);
  struct Case {
    std::string config;
    std::string where;
  } cases[] = {{listens + "Listen 127.0.0.1:2000\n", "at line 1025, directive \"Listen\""},
               {hosts + "<VirtualHost *>\n", "at line 2049, directive \"<VirtualHost\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TearDown();
    SetUp();
    EXPECT_EQ(configure(c.config), MPR_ERR_TOO_MANY);
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.where), std::string::npos) << errors[0];
  }
}

TEST_F(ConfigTest, AFailedParseLeavesTheServersHomeAsItWas) {
  write("elsewhere/.keep", "");
  EXPECT_LT(configure("Home elsewhere\nBogus\n"), 0);
  EXPECT_EQ(server_->home, nullptr) << "neither the home argument nor Home stays";
  // The second round starts from a home that is already set: a failed parse must bring back that
  // value, not clear it.
  maSetServerHome(server_, "/srv/home");
  EXPECT_LT(configure("Home elsewhere\nBogus\n"), 0);
  EXPECT_STREQ(server_->home, "/srv/home");
  // The same Home line takes effect once the parse as a whole succeeds.
  ASSERT_EQ(configure("Home elsewhere\n"), 0);
  EXPECT_EQ(server_->home, path("elsewhere"));
}

TEST_F(ConfigTest, ARelativeFileNameIsTheCallersNotTheHomes) {
  // The host passes a file name and, as home, that name's directory: both relative to the
  // working directory.
  write("conf/app.conf", "Listen 127.0.0.1:9300\nDocuments web\n");
  fs::path before = fs::current_path();
  fs::current_path(dir_);
  // If the file name were resolved against the home, this would look for conf/conf/app.conf and
  // fail.
  int result = maConfigureServer(server_, "conf/app.conf", "conf", nullptr, nullptr, 0);
  // The working directory belongs to the whole process. It is restored before the assertions,
  // because a failing one would leave the test at once.
  fs::current_path(before);
  ASSERT_EQ(result, 0) << (errorLines().empty() ? "" : errorLines().front());
  ASSERT_EQ(mprGetListLength(server_->endpoints), 1);
  EXPECT_EQ(endpoint(0)->port, 9300);
  // Documents, unlike the file name, does resolve against the home: "conf" and "web" give
  // conf/web.
  EXPECT_STREQ(httpGetRouteDir(defaultRoute()), "conf/web");
}

TEST_F(ConfigTest, ArgumentsWithoutAFileGiveDocumentsAndAnEndpoint) {
  // With no file, the arguments alone make the configuration, and docs is still resolved against
  // the home.
  ASSERT_EQ(maConfigureServer(server_, nullptr, dir_.c_str(), "docs", "127.0.0.1", 9200), 0);
  EXPECT_STREQ(httpGetRouteDir(defaultRoute()), path("docs").c_str());
  EXPECT_STREQ(server_->home, dir_.c_str());
  ASSERT_EQ(mprGetListLength(server_->endpoints), 1);
  EXPECT_STREQ(endpoint(0)->ip, "127.0.0.1");
  EXPECT_EQ(endpoint(0)->port, 9200);
}

TEST_F(ConfigTest, HostHandlersSeeTheServerAndRoute) {
  // The handler is passed as a plain function pointer, so the lambda can capture nothing and hands
  // its findings back through statics. They outlive the test, hence the reset below.
  static MaServer* seenServer;
  static std::string seenHome;
  seenServer = nullptr;
  auto handler = [](MaState* state, cchar*, cchar*) {
    seenServer = state->server;
    // The home is null until it has been set, and a std::string must not be assigned from a null
    // pointer.
    seenHome = state->server->home ? state->server->home : "";
    httpSetRouteVar(state->route, "KDSERVER_ROOT", state->server->home);
    return 0;
  };
  maAddDirective(appweb_, "VX.Test", handler);
  maSetServerHome(server_, "/srv/home");
  // The directive was registered as VX.Test, and directive names match in any case. The handler
  // runs while its line is parsed, so the variable is ready for the Documents line after it.
  ASSERT_EQ(configure("vx.test anything here\nDocuments ${KDSERVER_ROOT}/docs\n"), 0);
  // The handler must see the real server, even though the parse may still fail and be undone.
  EXPECT_EQ(seenServer, server_);
  EXPECT_EQ(seenHome, "/srv/home")
      << "the configuration's home argument does not replace the server's";
  EXPECT_STREQ(httpGetRouteDir(defaultRoute()), "/srv/home/docs");
}

// What a Content-Type field may carry, and nothing that ends the field or starts another.
TEST_F(ConfigTest, AddTypeTakesMediaTypeParameters) {
  // The single quotes belong to the configuration syntax and keep spaces and double quotes within
  // one argument. Two of the refused values open a double quote that is not closed; in one a
  // backslash is the last character and escapes nothing.
  const std::pair<std::string, bool> cases[] = {
      {"text/plain", true},
      {"'text/plain; charset=utf-8'", true},
      {"'text/plain;charset=utf-8'", true},
      {"'text/html ; charset=utf-8 ; q=\"a; b\\\" c\"'", true},
      {"text/plain;", false},
      {"'text/plain; charset'", false},
      {"'text/plain; =utf-8'", false},
      {"'text/plain; charset=utf 8'", false},
      {"'text/plain; charset=\"utf-8'", false},
      {"'text/plain; charset=\"a\\'", false},
      {"'text/plain; charset=a\x01'", false},
      {"'text/plain; charset=\"a\x7f\"'", false},
      {"'text /plain'", false},
      {"text", false},
  };
  for (const auto& [type, accepted] : cases) {
    SCOPED_TRACE(type);
    TearDown();
    SetUp();
    int result = configure("AddType " + type + " ext\n");
    if (!accepted) {
      EXPECT_LT(result, 0);
      EXPECT_EQ(errorLines().size(), 1u);
      continue;
    }
    ASSERT_EQ(result, 0);
    // The expected type is the argument without its outer quotes, kept character for character:
    // spaces around semicolons and escaped quotes are not tidied up.
    std::string unquoted = type.front() == '\'' ? type.substr(1, type.size() - 2) : type;
    EXPECT_EQ(defaultRoute()->data->mimeTypes.at("ext"), unquoted);
  }
}

}  // namespace
}  // namespace appweb::test
