#include "peers/servicelocator/RequestReader.h"

namespace servicelocatord {

namespace {

constexpr std::size_t kLongestEnd = 4;  // "\r\n\r\n"

// Where the head ends in `data`, looking only at ends that finish at or after `from`, or npos.
std::size_t HeadEnd(std::string_view data, std::size_t from) {
  const std::size_t start = from > kLongestEnd ? from - kLongestEnd : 0;
  const std::size_t crlf = data.find("\r\n\r\n", start);
  const std::size_t lf = data.find("\n\n", start);
  return crlf < lf ? crlf : lf;
}

}  // namespace

RequestReader::State RequestReader::Feed(std::string_view bytes) {
  if (state_ != State::kNeedMore) return state_;
  const std::size_t before = data_.size();
  // Room for a maximal head and the longest end; anything beyond can only make it too large.
  const std::size_t room = maxHeadBytes_ + kLongestEnd - before;
  data_.append(bytes.substr(0, room));
  const std::size_t end = HeadEnd(data_, before);
  if (end != std::string::npos && end <= maxHeadBytes_) {
    headEnd_ = end;
    state_ = State::kComplete;
  } else if (end != std::string::npos || data_.size() >= maxHeadBytes_ + kLongestEnd) {
    // Either the head ended past the limit, or it can no longer end within it.
    state_ = State::kTooLarge;
  }
  return state_;
}

std::string_view RequestReader::head() const {
  if (state_ != State::kComplete) return {};
  return std::string_view(data_).substr(0, headEnd_);
}

}  // namespace servicelocatord
