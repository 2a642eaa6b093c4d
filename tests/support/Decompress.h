#pragma once
// Decoders for tests that check compressed answers byte for byte.

#include <optional>
#include <string>

namespace webhost::testing {

// The content of a gzip stream; null when it is not one whole stream.
std::optional<std::string> Gunzip(const std::string& in);
// The content of a brotli stream; null when it is not one whole stream.
std::optional<std::string> Unbrotli(const std::string& in);

}  // namespace webhost::testing
