/*
 * Turns failures into text: OpenSSL's queued reasons joined by ": ", or the system's reason when a
 * file cannot be opened.
 */
#include "appweb/tls/internal/OpenSslError.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace appweb::tls {

std::string OpenSslReason() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    // Codes without a reason string are skipped, as is a reason already contained in the text,
    // even within a longer one.
    if (reason == nullptr || text.find(reason) != std::string::npos) continue;
    if (!text.empty()) text += ": ";
    text += reason;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

bool CheckReadable(const std::string& what, const std::string& path, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    error = what + " \"" + path + "\": cannot open: " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace appweb::tls
