// Fuzzes AnsiToWide and WideToAnsi with arbitrary bytes in each code page. The first input byte
// picks the code page; the rest is taken as narrow text and, pairwise, as UTF-16 units.
// Outputs live in exactly sized heap buffers so that a sanitizer sees any write past them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsa/TaskMemString.h"
#include "qsa/osdep/AnsiToWide.h"
#include "qsa/osdep/OSError.h"
#include "qsa/osdep/WideToAnsi.h"

namespace {

using vx::qsa::TaskMemString;
using vx::qsa::TaskMemWString;
using vx::qsa::osdep::AnsiToWide;
using vx::qsa::osdep::WideToAnsi;
using vx::qsa::osdep::WinError;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

// Counting and converting agree, and one unit less room fails cleanly.
template <typename In, typename Out, typename Convert>
std::vector<Out> ConvertBothWays(const std::vector<In>& input, const char* page, Convert convert) {
  const In* first = input.data();
  const In* last = first + input.size();
  std::size_t count = convert(first, last, page);
  Check(input.empty() == (count == 0));
  std::vector<Out> output(count);
  Out* end = output.data() + count;
  Check(convert(first, last, page, output.data(), end) == count);
  Check(end == output.data() + count);
  if (count > 0) {
    std::vector<Out> short_output(count - 1);
    Out* short_end = short_output.data() + short_output.size();
    try {
      convert(first, last, page, short_output.data(), short_end);
      Check(false);
    } catch (const WinError&) {
    }
  }
  return output;
}

const auto kAnsiToWide = [](auto... args) { return AnsiToWide(args...); };
const auto kWideToAnsi = [](auto... args) { return WideToAnsi(args...); };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kPages[] = {"", "US-ASCII", "cp932"};
  const char* page = kPages[data[0] % 3];
  std::vector<char> narrow(data + 1, data + size);
  std::vector<char16_t> wide((size - 1) / 2);
  if (!wide.empty()) std::memcpy(wide.data(), data + 1, wide.size() * sizeof(char16_t));

  std::vector<char16_t> decoded = ConvertBothWays<char, char16_t>(narrow, page, kAnsiToWide);
  std::vector<char> encoded = ConvertBothWays<char16_t, char>(wide, page, kWideToAnsi);

  if (*page == '\0') {
    // UTF-8 output is well formed and gives back the input, lone surrogates replaced.
    std::vector<char16_t> round_trip = ConvertBothWays<char, char16_t>(encoded, page, kAnsiToWide);
    std::vector<char16_t> expected;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      bool pair = i + 1 < wide.size() && wide[i] >= 0xD800 && wide[i] <= 0xDBFF &&
                  wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
      if (pair) {
        expected.push_back(wide[i]);
        expected.push_back(wide[++i]);
      } else {
        expected.push_back(IsSurrogate(wide[i]) ? char16_t{0xFFFD} : wide[i]);
      }
    }
    Check(round_trip == expected);
  } else {
    // Every byte of a narrow code page turns into at most one unit.
    Check(decoded.size() <= narrow.size());
  }

  TaskMemWString from_narrow(narrow.data(), static_cast<std::uint32_t>(narrow.size()), page);
  Check(from_narrow.Length() == decoded.size());
  Check(*from_narrow.End() == 0);
  TaskMemString from_wide(wide.data(), static_cast<std::uint32_t>(wide.size()), page);
  Check(from_wide.Length() == encoded.size());
  Check(std::equal(encoded.begin(), encoded.end(), from_wide.Data()));
  return 0;
}
