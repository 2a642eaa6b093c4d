#include "peers/servicelocator/RequestHandler.h"

#include <cstdio>

namespace servicelocatord {

namespace {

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
  char head[256];
  const int length =
      std::snprintf(head, sizeof head,
                    "HTTP/1.0 %d %.*s\r\n"
                    "Server: Service Locator\r\n"
                    "Pragma: no-cache\r\n"
                    "Connection: Close\r\n"
                    "Content-Length: %zu\r\n"
                    "Content-Type: %.*s\r\n"
                    "\r\n",
                    status, static_cast<int>(reason.size()), reason.data(), body.size(),
                    static_cast<int>(contentType.size()), contentType.data());
  std::string out(head, static_cast<std::size_t>(length));
  out.append(body);
  return out;
}

Reply Simple(int status, std::string_view reason, std::string summary) {
  std::string body(reason);
  body += "\r\n";
  return {status, Response(status, reason, "text/plain", body), std::move(summary)};
}

Reply BadRequest(std::string summary) {
  return Simple(400, "Bad Request", std::move(summary));
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The port a stored value maps to, when it carries a "Mapping=<digits>" body.
std::string MappedPort(std::string_view value) {
  const std::size_t at = value.find("Mapping=");
  if (at == std::string_view::npos) return {};
  std::size_t end = at + 8;
  while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  return std::string(value.substr(at + 8, end - at - 8));
}

Reply ListEntries(const ServiceTree& tree) {
  std::string body =
      "<!DOCTYPE html>\n<html><head><title>Service Locator</title></head><body>\n"
      "<h1>Service Locator</h1>\n<table>\n<tr><th>Name</th><th>Port</th></tr>\n";
  for (const auto& [name, value] : tree.Entries()) {
    body += "<tr><td>" + HtmlEscape(name) + "</td><td>" + HtmlEscape(MappedPort(value)) +
            "</td></tr>\n";
  }
  body += "</table>\n</body></html>\n";
  return {200, Response(200, "OK", "text/html", body), "list"};
}

Reply Publish(ServiceTree& tree, std::string_view query) {
  const std::size_t equals = query.find('=');
  if (equals == std::string_view::npos) return BadRequest("publish without '='");
  const auto name = Unescape(query.substr(0, equals));
  const auto value = Unescape(query.substr(equals + 1));
  if (!name || !value || name->empty()) return BadRequest("publish with a bad name or value");
  std::string summary = "publish \"" + Printable(*name) + "\"";
  if (!tree.Publish(*name, *value)) return Simple(503, "Service Unavailable", summary + " (full)");
  return Simple(200, "OK", std::move(summary));
}

Reply DeleteTree(ServiceTree& tree, std::string_view query) {
  const auto name = Unescape(query);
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
  return {200, std::move(*value), std::move(summary)};
}

}  // namespace

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
      out += c;
      continue;
    }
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

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

Reply HandleRequest(ServiceTree& tree, std::string_view head) {
  const std::size_t lineEnd = head.find_first_of("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) {
    return BadRequest("malformed request line");
  }
  const std::string_view method = line.substr(0, firstSpace);
  std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (method != "GET") return BadRequest("method \"" + Printable(method) + "\"");
  if (version.substr(0, 7) != "HTTP/1." || version.size() != 8) {
    return BadRequest("version \"" + Printable(version) + "\"");
  }
  if (target.find(' ') != std::string_view::npos) return BadRequest("blank in the target");
  if (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.substr(0, kPublish.size()) == kPublish) {
    return Publish(tree, target.substr(kPublish.size()));
  }
  if (target.substr(0, kDeleteTree.size()) == kDeleteTree) {
    return DeleteTree(tree, target.substr(kDeleteTree.size()));
  }
  if (target.find('?') != std::string_view::npos) return BadRequest("unknown command");
  if (target.empty()) return ListEntries(tree);
  return Lookup(tree, target);
}

Reply OversizeReply() {
  return BadRequest("request head too large");
}

}  // namespace servicelocatord
