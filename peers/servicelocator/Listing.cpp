#include "peers/servicelocator/Listing.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "peers/servicelocator/Response.h"
#include "peers/servicelocator/TextEscape.h"
#include "qsa/Text.h"

namespace servicelocatord {

namespace {

struct FormatText {
  std::string_view contentType;
  std::string_view opening;
  std::string_view closing;
};

FormatText TextOf(ListFormat format) {
  if (format == ListFormat::kJson) return {"application/json", "{\"entries\":[", "\n]}\n"};
  return {"text/html",
          "<!DOCTYPE html>\n<html><head><title>Service Locator</title></head><body>\n"
          "<h1>Service Locator</h1>\n<table>\n<tr><th>Name</th><th>Port</th></tr>\n",
          "</table>\n</body></html>\n"};
}

// The port a stored value maps to, when it carries a "Mapping=<port>" body that names one.
std::optional<unsigned> MappedPort(std::string_view value) {
  constexpr std::string_view kMapping = "Mapping=";
  const std::size_t at = value.find(kMapping);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = value.data() + at + kMapping.size();
  unsigned port = 0;
  // Parsing stops at the first non-digit, so "Mapping=8080\r\n" gives 8080, while "Mapping=" and
  // "Mapping=70000" give no port.
  const auto [end, ec] = std::from_chars(begin, value.data() + value.size(), port);
  if (ec != std::errc() || end == begin || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

bool Listing::NextPiece(const ServiceTree& tree, std::string& out) {
  const FormatText text = TextOf(format_);
  if (stage_ == Stage::kDone) return false;
  if (stage_ == Stage::kHead) {
    out += ResponseHead(200, "OK", text.contentType, std::nullopt);
    out += text.opening;
    stage_ = Stage::kEntries;
  }
  const std::string* last = nullptr;
  const bool atEnd = tree.VisitAfter(lastName_ ? &*lastName_ : nullptr,
                                     [&](const std::string& name, const std::string& value) {
                                       AppendEntry(out, name, value);
                                       last = &name;
                                       // The size is tested after the append, so a piece takes at
                                       // least one waiting entry, however large; the response head
                                       // counts towards the limit too.
                                       return out.size() < kListingPieceBytes;
                                     });
  // Saved only after the visit, because VisitAfter was handed a pointer to lastName_ itself.
  if (last != nullptr) lastName_ = *last;
  if (atEnd) {
    out += text.closing;
    stage_ = Stage::kDone;
  }
  return true;
}

void Listing::AppendEntry(std::string& out, const std::string& name, const std::string& value) {
  const std::optional<unsigned> port = MappedPort(value);
  if (format_ == ListFormat::kJson) {
    out += written_++ > 0 ? ",\n{\"name\":" : "\n{\"name\":";
    AppendJsonString(out, name);
    out += ",\"port\":";
    out += port ? std::to_string(*port) : "null";
    out += '}';
    return;
  }
  out += "<tr><td>";
  vx::qsa::text::AppendHtmlEscaped(out, name);
  out += "</td><td>";
  if (port) out += std::to_string(*port);
  out += "</td></tr>\n";
}

}  // namespace servicelocatord
