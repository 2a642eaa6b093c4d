#pragma once
// The stored forms of a password and their verification.
//
// Forms: bcrypt ("$2y$...", "$2b$..."), SHA-512 crypt ("$6$..."), both checked by libxcrypt;
// and the digest forms, the lower-case hex of H(user:realm:password) with MD5 (32 digits, the
// form Digest authentication has always used) or SHA-256 (64 digits). Only the digest forms
// allow Digest authentication, since it needs that very value. Every function is thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace appweb::auth {

enum class HashForm { kCrypt, kMd5Digest, kSha256Digest };
enum class DigestAlgorithm { kMd5, kSha256 };

// The form of a stored hash, or nullopt when it is none of the above.
std::optional<HashForm> ClassifyHash(std::string_view stored);

// Lower-case hex of the digest of text.
std::string HexDigest(DigestAlgorithm algorithm, std::string_view text);

// Lower-case hex of H(user:realm:password): the digest forms of a password.
std::string DigestSecret(DigestAlgorithm algorithm, std::string_view user, std::string_view realm,
                         std::string_view password);

// Whether password (with user and realm for the digest forms) matches the stored hash. The
// final comparison takes the same time wherever the values differ.
bool VerifyPassword(std::string_view stored, std::string_view user, std::string_view realm,
                    std::string_view password);

// Whether two strings are equal, in a time that depends only on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace appweb::auth
