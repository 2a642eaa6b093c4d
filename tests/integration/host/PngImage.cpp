/*
 * Walks the chunks of a PNG, joins the IDAT data, inflates it in one call and undoes the row
 * filters to count the distinct RGB values. Rows must be decoded from the top, as a filter may
 * refer to the row above.
 */
#include "tests/integration/host/PngImage.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <vector>

namespace {

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a=10, b=20, c=15 the
// estimate is 15, the distances are 5, 5 and 0, and c is returned.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<PngSummary> SummarisePng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return std::nullopt;

  PngSummary summary;
  int channels = 0;
  std::vector<unsigned char> compressed;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum: 12 bytes besides
  // the data.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = BigEndian32(&file[at]);
    const std::string type(file.begin() + static_cast<long>(at) + 4,
                           file.begin() + static_cast<long>(at) + 8);
    if (at + 12 + length > file.size()) return std::nullopt;
    const unsigned char* data = &file[at + 8];
    if (type == "IHDR") {
      summary.width = static_cast<int>(BigEndian32(data));
      summary.height = static_cast<int>(BigEndian32(data + 4));
      if (data[8] != 8 || data[12] != 0) return std::nullopt;  // 8-bit, not interlaced
      channels = data[9] == 2 ? 3 : data[9] == 6 ? 4 : 0;
      if (channels == 0) return std::nullopt;
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data, data + length);
    }
    at += 12 + length;
  }
  if (channels == 0 || summary.width <= 0 || summary.height <= 0) return std::nullopt;

  const size_t stride = static_cast<size_t>(summary.width) * channels;
  // Each row is preceded by one filter byte: an RGB image 800 pixels wide takes 2401 bytes a row.
  std::vector<unsigned char> raw((stride + 1) * summary.height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
      rawSize != raw.size()) {
    return std::nullopt;
  }
  std::vector<unsigned char> previous(stride, 0), row(stride);
  std::unordered_set<uint32_t> colours;
  for (int y = 0; y < summary.height; ++y) {
    const unsigned char* line = &raw[y * (stride + 1)];
    const int filter = line[0];
    for (size_t x = 0; x < stride; ++x) {
      // The neighbours are the same channel of the pixel to the left, above and above left;
      // outside the image they count as 0.
      const int a = x >= static_cast<size_t>(channels) ? row[x - channels] : 0;
      const int b = previous[x];
      const int c = x >= static_cast<size_t>(channels) ? previous[x - channels] : 0;
      int value = line[1 + x];
      switch (filter) {
        case 1:
          value += a;
          break;
        case 2:
          value += b;
          break;
        case 3:
          value += (a + b) / 2;
          break;
        case 4:
          value += Paeth(a, b, c);
          break;
        default:
          break;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 is stored as 4.
      row[x] = static_cast<unsigned char>(value);
    }
    // Alpha is left out, so pixels that differ only in it count as one colour.
    for (size_t x = 0; x < stride; x += channels) {
      colours.insert((uint32_t{row[x]} << 16) | (uint32_t{row[x + 1]} << 8) | row[x + 2]);
    }
    previous.swap(row);
  }
  summary.distinctColours = colours.size();
  return summary;
}
