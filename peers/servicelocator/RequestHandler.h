#pragma once

// Turns one request head of the Service Locator protocol into its reply and applies it to the
// tree. Requests are outside input: anything malformed is answered with 400 and changes nothing.
//
//   GET publish?<name>=<value> HTTP/1.x    stores the unescaped value under the unescaped name
//   GET deletetree?<name> HTTP/1.x         removes the name and everything below it
//   GET /<name> HTTP/1.x                   answers with the stored value as published, or 404
//   GET / HTTP/1.x                         the list of the entries, HTML or JSON (below)
//
// A leading '/' of the request target is optional for all four. The list is JSON for
// "/?format=json", or for "/" with an Accept field naming application/json; "/?format=html"
// asks for HTML whatever Accept says. Requests that a browser sent for a web page get 403 and
// change nothing (see BrowserFilter.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "peers/servicelocator/Listing.h"
#include "peers/servicelocator/ServiceTree.h"

namespace servicelocatord {

struct RequestLimits {
  std::size_t maxNameBytes = 1024;   // of a published name, after unescaping
  std::size_t maxValueBytes = 1024;  // of a published value, after unescaping
};

struct Reply {
  int status;
  std::string bytes;    // the whole HTTP/1.0 response; empty when `listing` is set
  std::string summary;  // what the request was, for the log line; printable ASCII only
  std::optional<ListFormat> listing = std::nullopt;  // send the entry list in this format
};

// Decodes %XX escapes (either case). Null for a broken escape, a decoded NUL, or a raw control
// byte.
std::optional<std::string> Unescape(std::string_view text);

// `head` is everything before the blank line that ends the request head; `localAddress` the
// address the connection came in on. Publishes with a name or value over `limits` get 400.
Reply HandleRequest(ServiceTree& tree, std::string_view head, const RequestLimits& limits,
                    std::string_view localAddress);

// The reply for a request head that grew past the size limit.
Reply OversizeReply();

}  // namespace servicelocatord
