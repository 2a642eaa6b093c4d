#pragma once
// A file answered in the content coding the client prefers: a precompressed sibling
// (Map compressed) or a body compressed on the fly (Compress).

#include <sys/stat.h>

#include <string_view>

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// What ServeEncoded left to its caller.
enum class Encoded {
  kAnswered,        // the answer is made, in a content coding
  kIdentity,        // answer with the file as it is
  kIdentityVaried,  // the same, but a coding was on offer: the answer varies with Accept-Encoding
};

// Answers for the regular file at x.file (whose status is `st`; `name` gives its type) with
// NAME.br or NAME.gz when the route maps compressed files and a sibling the request accepts is
// no older than the file, else with a compressed copy when the route compresses its type and
// size and the request has no Range (a range is taken of the identity body). Compressed copies
// come from the process's CompressedCache, made and kept there on a miss. Leaves x.file as it
// was.
// REQUIRES: x.route is set; the request is a GET or HEAD.
Encoded ServeEncoded(Exchange& x, const struct stat& st, std::string_view name);

}  // namespace appweb::http
