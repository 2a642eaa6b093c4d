#pragma once

// Turns one request head of the Service Locator protocol into its reply and applies it to the
// tree. Requests are outside input: anything malformed is answered with 400 and changes nothing.
//
//   GET publish?<name>=<value> HTTP/1.x    stores the unescaped value under the unescaped name
//   GET deletetree?<name> HTTP/1.x         removes the name and everything below it
//   GET /<name> HTTP/1.x                   answers with the stored value as published, or 404
//   GET / HTTP/1.x                         an HTML list of the entries
//
// A leading '/' of the request target is optional for all four.

#include <optional>
#include <string>
#include <string_view>

#include "peers/servicelocator/ServiceTree.h"

namespace servicelocatord {

struct Reply {
  int status;
  std::string bytes;    // the whole HTTP/1.0 response
  std::string summary;  // what the request was, for the log line; printable ASCII only
};

// Decodes %XX escapes (either case). Null for a broken escape, a decoded NUL, or a raw control
// byte.
std::optional<std::string> Unescape(std::string_view text);

// Renders a name or value printable for a log line: '"', '\\' and bytes outside 0x20..0x7E
// become \xHH.
std::string Printable(std::string_view text);

// `head` is everything before the blank line that ends the request head.
Reply HandleRequest(ServiceTree& tree, std::string_view head);

// The reply for a request head that grew past the size limit.
Reply OversizeReply();

}  // namespace servicelocatord
