#pragma once
// The handler phase, and what the phases share: mapping a path to a file, serving an opened file,
// and error answers.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// The handler phase: the route's handler (file, listing) answers.
// REQUIRES: x.route is set.
Next RunHandler(Exchange& x);

// Maps a URL path through the route's Prefix and Alias rules (or its documents directory)
// to a file path in `file`; false when the route has nowhere to map to.
// REQUIRES: x.route is set.
bool MapToFile(const Exchange& x, std::string_view path, std::string& file);

// The content coding of an entity as answered: its name for Content-Encoding (empty for
// identity), what sets its entity tag apart from the other codings' tags, and whether the
// answer depends on Accept-Encoding (Vary).
struct EntityCoding {
  std::string_view name;
  std::string_view etagSuffix;
  bool vary = false;
};

// Answers with the open regular file `fd`, or with `content` (the whole file as the file
// cache read it, or its encoded body) when that is given: entity headers, preconditions and
// byte ranges for a `status` 200; the whole file otherwise (error documents). `name` picks
// the type; `st` describes the bytes sent.
void ServeEntity(Exchange& x, FileHandle fd, const struct stat& st, std::string_view name,
                 int status, const std::string* content = nullptr, const EntityCoding& coding = {});

// Lists the open directory `fd` as an HTML page.
void ServeListing(Exchange& x, FileHandle fd);

// Answers with `status`: the route's ErrorDocument when it has one for it, else the built-in
// page. Keeps what was said about HEAD.
void AnswerError(Exchange& x, int status);

// The type of the pages the engine writes itself.
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

}  // namespace appweb::http
