#include "peers/servicelocator/RequestHandler.h"

#include <cstdio>

#include "peers/servicelocator/BrowserFilter.h"
#include "peers/servicelocator/RequestHead.h"
#include "peers/servicelocator/Response.h"
#include "qsa/Text.h"

namespace servicelocatord {

namespace {

// The '?' is part of the prefix, so a plain "/publish" is looked up as an ordinary name.
constexpr std::string_view kPublish = "publish?";
constexpr std::string_view kDeleteTree = "deletetree?";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string Response(int status, std::string_view reason, std::string_view contentType,
                     std::string_view body) {
  std::string out = ResponseHead(status, reason, contentType, body.size());
  out.append(body);
  return out;
}

// The client sees only the reason as the body; the detailed summary stays in the log line.
Reply Simple(int status, std::string_view reason, std::string summary) {
  std::string body(reason);
  body += "\r\n";
  return {status, Response(status, reason, "text/plain", body), std::move(summary)};
}

Reply BadRequest(std::string summary) {
  return Simple(400, "Bad Request", std::move(summary));
}

// The list format of "GET /" with `query` (after the '?', or empty), or null for a query that
// asks for something else.
std::optional<ListFormat> ListFormatFor(const RequestHead& head, std::string_view query) {
  if (query == "format=json") return ListFormat::kJson;
  if (query == "format=html") return ListFormat::kHtml;
  if (!query.empty()) return std::nullopt;
  for (const std::string_view accept : head.Values("Accept")) {
    std::string_view rest = accept;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view range = rest.substr(0, comma);
      range = vx::qsa::text::TrimBlanks(range.substr(0, range.find(';')));
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      if (vx::qsa::text::EqualsIgnoringAsciiCase(range, "application/json"))
        return ListFormat::kJson;
    }
  }
  return ListFormat::kHtml;
}

Reply ListEntries(const RequestHead& head, std::string_view query) {
  const std::optional<ListFormat> format = ListFormatFor(head, query);
  if (!format) return BadRequest("list with an unknown query");
  return {200, {}, *format == ListFormat::kJson ? "list json" : "list", format};
}

Reply Publish(ServiceTree& tree, std::string_view query, const RequestLimits& limits) {
  // Splits at the first raw '=' before unescaping: "a%3Db=c=d" stores "c=d" under "a=b".
  const std::size_t equals = query.find('=');
  if (equals == std::string_view::npos) return BadRequest("publish without '='");
  const auto name = Unescape(query.substr(0, equals));
  const auto value = Unescape(query.substr(equals + 1));
  if (!name || !value || name->empty()) return BadRequest("publish with a bad name or value");
  // Limits apply to decoded bytes, so "%41" counts as one.
  if (name->size() > limits.maxNameBytes) return BadRequest("publish with a name over the limit");
  if (value->size() > limits.maxValueBytes) {
    return BadRequest("publish with a value over the limit");
  }
  std::string summary = "publish \"" + Printable(*name) + "\"";
  if (!tree.Publish(*name, *value)) return Simple(503, "Service Unavailable", summary + " (full)");
  return Simple(200, "OK", std::move(summary));
}

Reply DeleteTree(ServiceTree& tree, std::string_view query) {
  const auto name = Unescape(query);
  // An empty name gets 400 here and never reaches the tree.
  if (!name || name->empty()) return BadRequest("deletetree with a bad name");
  const std::size_t removed = tree.DeleteTree(*name);
  const std::string body = "Deleted " + std::to_string(removed) + "\r\n";
  return {200, Response(200, "OK", "text/plain", body),
          "deletetree \"" + Printable(*name) + "\" (" + std::to_string(removed) + ")"};
}

Reply Lookup(const ServiceTree& tree, std::string_view target) {
  const auto name = Unescape(target);
  if (!name) return BadRequest("lookup with a bad name");
  std::string summary = "get \"" + Printable(*name) + "\"";
  auto value = tree.Lookup(*name);
  if (!value) return Simple(404, "Not Found", std::move(summary));
  // The stored value is sent as the entire response with no head added, so a publisher has to
  // include the status line and header fields in it.
  return {200, std::move(*value), std::move(summary)};
}

}  // namespace

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      // Only raw control bytes are refused; escaped ones such as %0D%0A decode normally, which
      // lets a value hold several lines.
      if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
      out += c;
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i + 2 = 2 and size 3, "%4" fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    i += 2;
  }
  return out;
}

// The checks run before any command touches the tree, so a request refused with 400 or 403 by them
// changes nothing. Commands are matched before the list and lookup cases, which take what is left.
Reply HandleRequest(ServiceTree& tree, std::string_view head, const RequestLimits& limits,
                    std::string_view localAddress) {
  const std::optional<RequestHead> parsed = ParseRequestHead(head);
  if (!parsed) return BadRequest("malformed request line");
  if (parsed->method != "GET") return BadRequest("method \"" + Printable(parsed->method) + "\"");
  const std::string_view version = parsed->version;
  // Seven fixed characters plus one more: "HTTP/1.0" and "HTTP/1.1" pass, "HTTP/1.10" and "HTTP/2"
  // do not.
  if (version.substr(0, 7) != "HTTP/1." || version.size() != 8) {
    return BadRequest("version \"" + Printable(version) + "\"");
  }
  std::string_view target = parsed->target;
  // The request line splits at its outermost blanks, so extra ones, as in "GET /a b HTTP/1.1", end
  // up in the target.
  if (target.find(' ') != std::string_view::npos) return BadRequest("blank in the target");
  if (std::optional<std::string> refusal = BrowserRefusal(*parsed, localAddress)) {
    return Simple(403, "Forbidden", std::move(*refusal));
  }
  // Removes a single slash: "//a" looks up "/a".
  if (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.substr(0, kPublish.size()) == kPublish) {
    return Publish(tree, target.substr(kPublish.size()), limits);
  }
  if (target.substr(0, kDeleteTree.size()) == kDeleteTree) {
    return DeleteTree(tree, target.substr(kDeleteTree.size()));
  }
  if (target.empty() || target.front() == '?') {
    return ListEntries(*parsed, target.empty() ? target : target.substr(1));
  }
  // A raw '?' that follows no known command is refused; a lookup of a name containing one must
  // write %3F.
  if (target.find('?') != std::string_view::npos) return BadRequest("unknown command");
  return Lookup(tree, target);
}

Reply OversizeReply() {
  return BadRequest("request head too large");
}

}  // namespace servicelocatord
