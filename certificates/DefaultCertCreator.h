// Default certificate provisioning: makes sure the machine's certificate store holds the
// default TLS key and self-signed certificate.
//
// The store lies below the maker's common application data folder:
//
//   certstore/server_certs/server_0.key   RSA 2048 private key, PKCS #1 PEM, owner-only (0600)
//   certstore/server_certs/server_0.cer   self-signed X.509 v3 certificate, PEM, valid for its
//                                         common name, localhost, 127.0.0.1 and ::1
//   certstore/open_csrs/, certstore/temp/ only created
//
// One call of createDefaultSelfSignedCertificateIfNeeded is one provisioning run: it makes the
// run's trace logger (component "libwebhost"), creates the folders, and, when the certificate
// cannot be opened, generates a key and a certificate whose common name is this machine's host
// name. The outcome shows only in trace lines and in the store; the run takes its own OpenSSL
// errors off the calling thread's error queue before it returns. Support-library exceptions
// (allocation, text conversion, the trace engine's folder not found) reach the caller.
//
// Threads: a run works on its caller's thread and writes through the process-wide logger slot;
// the export serialises overlapping calls. The individual steps below write to whatever logger
// the slot holds (none: they write nothing) and must not run concurrently with a run.
#pragma once

#include <cstdint>
#include <memory>

#include "qsa/ErrorStatus.h"
#include "qsa/TaskMemString.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vx::traceengine {
class MyTraceLogger;
}

namespace vx::certificates {

class DefaultCertCreator {
 public:
  // The fixed inputs of a run.
  static constexpr const char* kTraceComponentName = "libwebhost";
  static constexpr std::int32_t kDefaultValidityDays = 3650;
  static constexpr std::int32_t kDefaultSerialNumber = 0;
  // The largest validity whose length in seconds fits a signed 32-bit number.
  static constexpr std::int32_t kMaxValidityDays = 24855;
  static constexpr const char* kFallbackHostName = "localhost";

  // Does the whole run with `status` (code 0 on entry): creates the logger and puts it in the
  // slot, creates the folders and, when the default certificate is missing, the pair. When an
  // exception leaves the run, the logger is deleted and the slot emptied first.
  explicit DefaultCertCreator(vx::qsa::ErrorStatus& status);
  // Writes "In" for the destructor, deletes the logger and empties the slot.
  ~DefaultCertCreator();
  DefaultCertCreator(const DefaultCertCreator&) = delete;
  DefaultCertCreator& operator=(const DefaultCertCreator&) = delete;

  // Creates the store root and its three folders, each independently; failures are only logged.
  static void createCertificateDirectoriesIfNeeded();
  // Creates `path` (and its missing parents) unless it is a folder already. A failure costs the
  // error line "Could not create dir at '%s'" and is not reported further.
  static void createDirIfDoesNotExist(const vx::qsa::TaskMemWString& path);
  // True when "server_0.cer" is a regular file that can be opened for reading (a folder or a
  // device of that name does not count). The key file is not looked at.
  static bool defaultCertificateExists();

  // Generates a key, writes it to "server_0.key", builds and signs the certificate and writes it
  // to "server_0.cer". Does nothing when `status` has already failed. On failure the status is
  // failed and `detailedErrorInfo` names the step; a key written before the failure stays.
  // `days` outside [0, kMaxValidityDays] fails at the notAfter step.
  static void createSelfSignedCertificate(
      const vx::qsa::TaskMemWString& country, const vx::qsa::TaskMemWString& state,
      const vx::qsa::TaskMemWString& locality, const vx::qsa::TaskMemWString& organization,
      const vx::qsa::TaskMemWString& organizationalUnit, const vx::qsa::TaskMemWString& commonName,
      std::int32_t days, std::int32_t serial, vx::qsa::TaskMemString& detailedErrorInfo,
      vx::qsa::ErrorStatus& status);
  // An RSA key of 2048 bits with exponent 65537, fully checked (primes, exponents, pairwise).
  // `slot` must point to a null pointer; on success it holds the new key, which the caller then
  // owns (EVP_PKEY_free).
  static void generateNewRsaKey(EVP_PKEY** slot, vx::qsa::ErrorStatus& status);
  // Writes `key` as an unencrypted "RSA PRIVATE KEY" PEM file, created with mode 0600. A file
  // whose write failed is removed.
  static void saveKeyToFile(EVP_PKEY* key, vx::qsa::ErrorStatus& status);
  // Writes `certificate` as a PEM file. A file whose write failed is removed.
  static void saveX509ToFile(X509* certificate, vx::qsa::ErrorStatus& status);

  // The configured machine name when there is one (it may be empty), else the platform's host
  // name up to its first blank, else the computer name, else "localhost". Never fails.
  static vx::qsa::TaskMemWString GetLocalHostName();
  // Reads "MachineName" of the registry key "Tessar" into `name`; false (and `name` unchanged)
  // when the key or the value cannot be read.
  static bool GetConfiguredMachineName(vx::qsa::TaskMemWString& name);

 private:
  // Owns the run's logger and keeps the slot pointing at it for the object's lifetime.
  class LoggerSlotOwner {
   public:
    LoggerSlotOwner();
    ~LoggerSlotOwner();
    LoggerSlotOwner(const LoggerSlotOwner&) = delete;
    LoggerSlotOwner& operator=(const LoggerSlotOwner&) = delete;

   private:
    std::unique_ptr<vx::traceengine::MyTraceLogger> logger_;
  };

  LoggerSlotOwner logger_;
};

}  // namespace vx::certificates

extern "C" {
// One provisioning run; returns normally whatever its outcome (see the banner).
__attribute__((visibility("default"))) void createDefaultSelfSignedCertificateIfNeeded();
}
