#pragma once
// Reads an 8-bit RGB or RGBA PNG (as browsers write screenshots) far enough to tell how many
// distinct colours it shows.

#include <optional>
#include <string>

struct PngSummary {
  int width = 0;
  int height = 0;
  size_t distinctColours = 0;
};

// nullopt when the file is not a PNG of that kind or is damaged.
std::optional<PngSummary> SummarisePng(const std::string& path);
