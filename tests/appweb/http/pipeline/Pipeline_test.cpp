/*
 * Runs whole requests through the pipeline against a small site on disk and checks status, body
 * and header fields for each kind of outcome. The fixture sets up a main host with aliases,
 * redirects, an error page and header rules, copies its route for a listing and a GET-only area,
 * and adds a second host matched by name. Run reuses one exchange for every request and keeps the
 * serialized head in head_, which Count and the tests search, while Body reads from the open file
 * or from memory. The last test calls the Host field check directly.
 */
#include "appweb/http/internal/pipeline/Pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "appweb/http/internal/pipeline/Validate.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {
namespace {

// A file's strong entity tag: its modification time and size in hexadecimal, quoted.
std::string EntityTagOf(const std::string& path) {
  struct stat info {};
  // On failure the returned text matches no ETag field, so the test that uses it fails and shows
  // the path.
  if (::stat(path.c_str(), &info) != 0) return "stat failed for " + path;
  char text[64];
  // The casts fit the arguments to %llx whatever the width of the stat fields. For the 5-byte
  // a.txt the tag ends in -5.
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_mtime),
                static_cast<unsigned long long>(info.st_size));
  return text;
}

// A site in a scratch folder: documents, an alias, a listing route and a virtual host.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/appweb_pipeline_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The path is resolved because the temporary folder may itself lie behind a symbolic link.
    root_ = std::filesystem::canonical(pattern).string();
    Write("docs/a.txt", "hello");
    Write("docs/dir/index.html", "dir index");
    // The two escaped bytes are é in UTF-8; the listing test looks for them raw in the text and
    // percent-encoded in the link.
    Write("docs/list/caf\xC3\xA9.txt", "x");
    Write("docs/err.html", "custom error");
    // icons and other lie beside docs, not in it, so only the alias and the second host can reach
    // them.
    Write("icons/i.txt", "icon");
    Write("other/index.html", "other host");

    auto limits = std::make_shared<HttpLimits>();
    endpoint_ = MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 80, limits, nullptr);
    auto host = MakeHost("main", limits);
    HttpRoute* route = DefaultRoute(host.get());
    httpSetRouteDir(route, (root_ + "/docs").c_str());
    route->data->aliases.push_back({"/icons/", root_ + "/icons/"});
    // The rest of the path is joined to the target with a single slash and encoded: "/old/x y"
    // goes to "/new/x%20y".
    route->data->redirects.push_back({302, "/old", "/new/"});
    route->data->redirects.push_back({410, "/gone", ""});
    route->data->errorDocuments[404] = "/err.html";
    // One rule for each effect: replace a field the engine writes, remove one, add a new one, and
    // try to overwrite the body length, which must fail. They are set before the copies below, so
    // /list has to clear them.
    route->data->headers = {{HeaderRule::Op::kSet, "Server", "edge"},
                            {HeaderRule::Op::kRemove, "Date", ""},
                            {HeaderRule::Op::kAdd, "X-A", "1"},
                            {HeaderRule::Op::kSet, "Content-Length", "0"}};
    // No data->prefix is set here, so /list/ shows the folder docs/list; /ro sets it and serves
    // docs itself, as /ro/a.txt shows.
    auto list = CopyRoute(*route, "/list");
    list->data->handler = HandlerKind::kDir;
    list->data->headers.clear();
    AddRoute(host.get(), list);
    auto readonly = CopyRoute(*route, "/ro");
    // Naming GET alone excludes HEAD as well: HEAD on /ro/a.txt is answered 405 with "Allow: GET".
    readonly->data->methods = {"GET"};
    readonly->data->prefix = "/ro";
    AddRoute(host.get(), readonly);
    // The main host is added first and takes requests whose host name matches nothing, such as
    // "h". Tests also rely on it being hosts.front().
    AddHost(endpoint_.get(), host);

    auto other = MakeHost("other", limits);
    other->data->names = {"*.other.example"};
    httpSetRouteDir(DefaultRoute(other.get()), (root_ + "/other").c_str());
    AddHost(endpoint_.get(), other);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Write(const std::string& relative, const std::string& text) {
    std::filesystem::path path = root_ + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Runs the pipeline on one request; the response's fields are collected by name.
  Exchange& Run(const std::string& method, const std::string& target,
                const std::string& host = "h") {
    x_.endpoint = endpoint_.get();
    // The exchange carries over from the previous request, so the request part is reset before it
    // is filled again.
    x_.request.Reset();
    x_.request.method = method;
    x_.request.target = target;
    x_.request.host = host;
    x_.request.hostFields = 1;
    RunPipeline(x_);
    // Emptied first, so that no field of an earlier answer is found or counted.
    head_.clear();
    x_.response.Serialize(false, head_);
    return x_;
  }
  // A descriptor below zero means that the body is in memory. Otherwise the response's range of
  // the file is read with pread, which leaves the file position alone.
  std::string Body() const {
    if (x_.response.file.get() < 0) return x_.response.body;
    std::string text(x_.response.fileLength, '\0');
    ssize_t n = ::pread(x_.response.file.get(), text.data(), text.size(),
                        static_cast<off_t>(x_.response.fileOffset));
    // A short read shrinks the text to what arrived, and a failed one leaves it empty.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  size_t Count(const std::string& field) const {
    size_t count = 0;
    // The leading line break ties the match to the start of a line, so a longer name that ends in
    // the field's name is not counted. The name must be spelled exactly as sent, since the search
    // is case-sensitive.
    for (size_t at = head_.find("\r\n" + field + ": "); at != std::string::npos;
         at = head_.find("\r\n" + field + ": ", at + 1)) {
      ++count;
    }
    return count;
  }

  std::string root_;
  std::shared_ptr<HttpEndpoint> endpoint_;
  Exchange x_;
  std::string head_;
};

TEST_F(PipelineTest, EachPhaseDecidesItsAnswers) {
  struct Case {
    const char* method;
    const char* target;
    const char* host;
    int status;
    const char* body;  // null: not checked
    // With a value, the complete line "field: value" must occur; without one, field is any text to
    // look for in the head.
    const char* field;
    const char* value;
  };
  // Kept in a variable because the table stores only a pointer into it.
  const std::string etag = EntityTagOf(root_ + "/docs/a.txt");
  const Case cases[] = {
      {"GET", "/a.txt", "h", 200, "hello", "ETag", etag.c_str()},
      {"HEAD", "/a.txt", "h", 200, nullptr, "Content-Length: 5", nullptr},
      {"GET", "/dir", "h", 301, nullptr, "Location", "/dir/"},
      {"GET", "/dir/", "h", 200, "dir index", nullptr, nullptr},
      {"GET", "/missing", "h", 404, "custom error", nullptr, nullptr},
      {"GET", "/icons/i.txt", "h", 200, "icon", nullptr, nullptr},
      {"GET", "/old/x y", "h", 302, nullptr, "Location", "/new/x%20y"},
      {"GET", "/gone", "h", 410, nullptr, nullptr, nullptr},
      {"POST", "/a.txt", "h", 405, nullptr, "Allow", "GET, HEAD"},
      {"HEAD", "/ro/a.txt", "h", 405, nullptr, "Allow", "GET"},
      {"GET", "/ro/a.txt", "h", 200, "hello", nullptr, nullptr},
      {"OPTIONS", "*", "h", 200, "", "Allow", "GET, HEAD, OPTIONS"},
      {"OPTIONS", "/a.txt", "h", 200, "", "Allow", "GET, HEAD, OPTIONS"},
      {"OPTIONS", "/missing", "h", 200, "", "Content-Length", "0"},
      {"OPTIONS", "/ro/a.txt", "h", 405, nullptr, "Allow", "GET"},
      {"DELETE", "/a.txt", "h", 405, nullptr, "Allow", "GET, HEAD"},
      {"GET", "*", "h", 400, nullptr, nullptr, nullptr},
      {"OPTIONS", "*", "exa mple", 400, nullptr, nullptr, nullptr},
      {"BREW", "/a.txt", "h", 501, nullptr, nullptr, nullptr},
      {"get", "/a.txt", "h", 501, nullptr, nullptr, nullptr},
      {"GET", "/", "www.other.example:81", 200, "other host", nullptr, nullptr},
      {"GET", "http://www.other.example/", "h", 200, "other host", nullptr, nullptr},
      {"GET", "/../a.txt", "h", 400, nullptr, nullptr, nullptr},
      {"GET", "/a.txt", "exa mple", 400, nullptr, nullptr, nullptr},
      {"GET", "http://user@a/", "h", 400, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Exchange& x = Run(c.method, c.target, c.host);
    EXPECT_EQ(x.response.status, c.status) << c.method << " " << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(Body(), c.body) << c.target;
    }
    if (c.field != nullptr && c.value == nullptr) {
      EXPECT_NE(head_.find(c.field), std::string::npos) << c.target << "\n" << head_;
    }
    if (c.value != nullptr) {
      EXPECT_NE(head_.find(std::string(c.field) + ": " + c.value + "\r\n"), std::string::npos)
          << c.target << "\n"
          << head_;
    }
  }
}

TEST_F(PipelineTest, HeaderRulesReachTheEnginesOwnFieldsButNotTheFraming) {
  Run("GET", "/a.txt");
  // Exactly one Server field shows that the rule replaced the engine's own and did not add a
  // second.
  EXPECT_EQ(Count("Server"), 1u) << head_;
  EXPECT_NE(head_.find("\r\nServer: edge\r\n"), std::string::npos) << head_;
  EXPECT_EQ(Count("Date"), 0u) << head_;
  EXPECT_EQ(Count("X-A"), 1u) << head_;
  // The length is that of "hello", not the 0 from the rule; a wrong length would make the client
  // misjudge where the body ends.
  EXPECT_NE(head_.find("\r\nContent-Length: 5\r\n"), std::string::npos) << head_;
  EXPECT_EQ(Count("Content-Length"), 1u) << head_;
  // A route without rules keeps the engine's fields.
  Run("GET", "/list/");
  EXPECT_NE(head_.find("\r\nServer: libwebhost\r\n"), std::string::npos) << head_;
  EXPECT_EQ(Count("Date"), 1u) << head_;
}

TEST_F(PipelineTest, EachRequestMapsIntoItsRoutesCurrentFolder) {
  Write("moved/a.txt", "moved");
  HttpRoute* main = DefaultRoute(endpoint_->data->hosts.front().get());
  // One exchange serves them all, as on a keep-alive connection: switching host or changing
  // the folder between requests must never leave the previous folder in use.
  struct Step {
    const char* target;
    const char* host;
    const char* moveTo;  // sets the main route's folder before the request when not null
    const char* body;
  };
  // A null moveTo leaves the folder as the last move set it, so the sixth step still reads "moved"
  // after the visit to the other host.
  const Step steps[] = {
      {"/a.txt", "h", nullptr, "hello"},
      {"/", "www.other.example", nullptr, "other host"},
      {"/a.txt", "h", nullptr, "hello"},
      {"/a.txt", "h", "/moved", "moved"},
      {"/", "www.other.example", nullptr, "other host"},
      {"/a.txt", "h", nullptr, "moved"},
      {"/a.txt", "h", "/docs", "hello"},
  };
  for (const Step& step : steps) {
    if (step.moveTo != nullptr) httpSetRouteDir(main, (root_ + step.moveTo).c_str());
    Run("GET", step.target, step.host);
    EXPECT_EQ(x_.response.status, 200) << step.target << " " << step.host;
    EXPECT_EQ(Body(), step.body) << step.target << " " << step.host;
  }
}

TEST_F(PipelineTest, ALongRedirectKeepsItsWholeLocation) {
  // The sizes of a request that once came back with an empty Location: the computed value
  // outgrew the response's first storage.
  const std::string to = "/" + std::string(305, 't');
  // With their slashes the two parts are 306 and 3869 characters long, so the expected Location
  // has 4175.
  const std::string rest = "/" + std::string(3868, 'r');
  HttpRoute* main = DefaultRoute(endpoint_->data->hosts.front().get());
  // Put ahead of the fixture's redirects.
  main->data->redirects.insert(main->data->redirects.begin(), {302, "/long", to});
  Run("GET", "/long" + rest);
  EXPECT_EQ(x_.response.status, 302);
  EXPECT_EQ(x_.response.Find("Location"), to + rest);
  EXPECT_NE(head_.find("\r\nLocation: " + to + rest + "\r\n"), std::string::npos);
}

TEST_F(PipelineTest, PagesTheEngineWritesAreUtf8) {
  Run("GET", "/list/");
  EXPECT_EQ(x_.response.status, 200);
  EXPECT_NE(head_.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(Body().find("caf\xC3\xA9.txt</a>"), std::string::npos) << Body();
  EXPECT_NE(Body().find("href=\"caf%C3%A9.txt\""), std::string::npos) << Body();
  // Writes an answer straight into the exchange without running the pipeline, so the head has to
  // be serialized again by hand.
  AnswerRefusal(x_, 431);
  head_.clear();
  x_.response.Serialize(false, head_);
  EXPECT_NE(head_.find("HTTP/1.1 431 "), std::string::npos);
  EXPECT_NE(head_.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
}

TEST(ValidateTest, AcceptsOnlyWellFormedHosts) {
  // An empty host, an empty port and a port without a host all pass, as does a percent sign
  // followed by two hexadecimal digits.
  for (const char* good : {"", "example.com", "example.com:8080", "127.0.0.1", "[::1]",
                           "[2001:db8::1]:443", "a-b_c~d.e", "%41b", "%41:80", ":80", "h:"}) {
    EXPECT_TRUE(IsValidHost(good)) << good;
  }
  // In "a%4:1" the colon stands where the second hexadecimal digit belongs. "h:1%41" fails because
  // a port takes digits only, although the same escape is fine in the name.
  for (const char* bad : {"exa mple.com", "exa\tmple", "a/b", "a@b", "[::1", "[nothost]", "[::1]x",
                          "h:8o", "%4", "a\\b", "h:1:2", "a%4:1", "a%:1", "h:1%41"}) {
    EXPECT_FALSE(IsValidHost(bad)) << bad;
  }
}

}  // namespace
}  // namespace appweb::http
