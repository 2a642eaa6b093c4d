#pragma once
// The answer to a request for several byte ranges of a file: 206 with a multipart/byteranges
// body whose parts each carry the file's type and their Content-Range.

#include <cstdint>
#include <string>
#include <vector>

#include "appweb/http/internal/exchange/Exchange.h"
#include "appweb/http/internal/handlers/ByteRange.h"

namespace appweb::http {

// Turns the 200 response for a file of `size` bytes (its Content-Type already set) into the
// multipart answer for `ranges` (sorted, merged, all within the file). The file is `content`
// when the file cache holds it, else `fd`, which the response then takes. The parts are
// separated by a boundary found in none of them. Returns false, with the response unchanged,
// when the multipart body would be no smaller than the file (or the file cannot be read to
// choose a boundary): the whole file is then the better answer.
bool AnswerRanges(Exchange& x, const std::vector<ByteRange>& ranges, uint64_t size, FileHandle& fd,
                  const std::string* content);

}  // namespace appweb::http
