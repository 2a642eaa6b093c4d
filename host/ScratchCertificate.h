#pragma once
// A throwaway key and self-signed certificate in a private temporary folder, named as the
// default pair is (server_0.key, server_0.cer). A check reads configurations that use the
// default pair before it exists: it must not provision the real one (a check changes nothing),
// yet the files have to be there for the TLS contexts to be built as a start builds them.

#include <optional>
#include <string>
#include <utility>

namespace webhost {

class ScratchCertificate {
 public:
  // Makes the folder and the pair (an RSA 2048 key, as the default pair has); nullopt with
  // *error set when that fails.
  static std::optional<ScratchCertificate> Make(std::string* error);
  ~ScratchCertificate();  // removes the folder and everything in it
  ScratchCertificate(ScratchCertificate&& other) noexcept;
  ScratchCertificate& operator=(ScratchCertificate&& other) noexcept;
  ScratchCertificate(const ScratchCertificate&) = delete;
  ScratchCertificate& operator=(const ScratchCertificate&) = delete;

  const std::string& folder() const { return folder_; }

 private:
  explicit ScratchCertificate(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

}  // namespace webhost
