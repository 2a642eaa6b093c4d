#pragma once
// Compressing a body with gzip (zlib) or brotli, and which bodies are worth it.

#include <string>
#include <string_view>

#include "appweb/http/internal/handlers/ContentCoding.h"
#include "appweb/model/internal/Route.h"

namespace appweb::http {

// Replaces `out` with `in` compressed in `coding` (gzip or brotli) at `level` (1-9, used as
// zlib's level and brotli's quality). False when the library fails or `coding` is identity.
bool CompressBody(Coding coding, int level, std::string_view in, std::string& out);

// True for media types that shrink when compressed: text/*, JavaScript, JSON, XML, SVG (and
// their +json and +xml kin), and the types `rule` names. `type` may carry parameters.
bool IsCompressibleType(std::string_view type, const CompressRule& rule);

}  // namespace appweb::http
