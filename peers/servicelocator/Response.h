#pragma once

// The HTTP/1.0 response heads the Service Locator sends. Every reply closes the connection; a
// head without a length leaves the end of the body to the close, which is how the entry list
// is sent (its length is not known until the last entry has been written).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace servicelocatord {

std::string ResponseHead(int status, std::string_view reason, std::string_view contentType,
                         std::optional<std::size_t> contentLength);

}  // namespace servicelocatord
