/*
 * Provisions a default RSA key and a self-signed certificate on disk, doing nothing beyond the
 * folder check when a readable certificate is already there. The exported function at the end
 * takes a process-wide lock and constructs one creator object, whose constructor performs the
 * whole run: folders, existence check, host name, key, certificate. Success or failure travels
 * through one ErrorStatus, where a negative code means failed and makes later steps return early,
 * while a separate text names the step that failed. OpenSSL objects are held in owning pointers,
 * so the early returns free them. Trace lines go through a process-wide logger slot that the
 * creator fills first and empties last.
 */
#include "certificates/DefaultCertCreator.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <exception>
#include <memory>
#include <string_view>

#include "certificates/internal/CertificateStorePaths.h"
#include "certificates/internal/HostNameCalls.h"
#include "certificates/internal/OpenSslObjects.h"
#include "certificates/internal/OutputFile.h"
#include "certificates/internal/ReadableFile.h"
#include "certificates/internal/SubjectAltName.h"
#include "qsa/Exception.h"
#include "qsa/osdep/CriticalSection.h"
#include "qsa/osdep/Path.h"
#include "qsa/osdep/RegKey.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::certificates {

using vx::qsa::ErrorStatus;
using vx::qsa::TaskMemString;
using vx::qsa::TaskMemWString;
using vx::traceengine::GetTraceLogger;
using vx::traceengine::kFunctionScopeLevel;
using vx::traceengine::TraceErrorMessage;
using vx::traceengine::TraceFunctionScope;
using vx::traceengine::TraceMessage;

namespace {

// Level of the outcome lines; errors go out whatever the levels say.
constexpr std::uint32_t kResultLevel = 5;

// These names are passed as the function name of the trace lines. They are spelled out by hand, so
// renaming a method means changing its constant too.
constexpr char kConstructorName[] = "DefaultCertCreator::DefaultCertCreator";
constexpr char kDestructorName[] = "DefaultCertCreator::~DefaultCertCreator";
constexpr char kCreateDirectoriesName[] =
    "DefaultCertCreator::createCertificateDirectoriesIfNeeded";
constexpr char kCreateDirName[] = "DefaultCertCreator::createDirIfDoesNotExist";
constexpr char kCertificateExistsName[] = "DefaultCertCreator::defaultCertificateExists";
constexpr char kCreateCertificateName[] = "DefaultCertCreator::createSelfSignedCertificate";
constexpr char kGenerateKeyName[] = "DefaultCertCreator::generateNewRsaKey";
constexpr char kSaveKeyName[] = "DefaultCertCreator::saveKeyToFile";
constexpr char kSaveCertificateName[] = "DefaultCertCreator::saveX509ToFile";

constexpr unsigned kRsaKeyBits = 2048;
constexpr unsigned kRsaPublicExponent = 65537;
constexpr std::int32_t kSecondsPerDay = 86400;
// X.509 version 3 is stored as 2.
constexpr long kX509Version3 = 2;
// In TLS, digitalSignature covers key exchanges in which the server signs with its RSA key, and
// keyEncipherment covers the older RSA key exchange, in which the client encrypts a secret to that
// key.
constexpr char kKeyUsage[] = "digitalSignature,keyEncipherment";

// One byte more than the length handed to the host name call, so that a terminating zero remains
// even when the name fills the space.
constexpr std::size_t kHostNameBufferSize = 261;
constexpr std::size_t kComputerNameBufferSize = 16;

// Subject fields in certificate order, with the value each takes.
struct SubjectEntry {
  const char* field;
  // A reference, not a copy: the string it is bound to must outlive the entry. The one array of
  // these entries is built from the parameters of createSelfSignedCertificate and used up before
  // that method returns.
  const TaskMemWString& value;
};
// The common name is the last of the six entries.
constexpr std::size_t kCommonNameEntry = 5;

// The first word of `name`: leading blanks skipped, cut at the next blank.
TaskMemWString TrimmedHostName(const char* name) {
  while (*name == ' ' || *name == '\t') ++name;
  // Scans from the first non-blank character: "  web01 lab" gives "web01". A name that is empty or
  // all blanks leaves end equal to name and yields an empty string.
  const char* end = name;
  while (*end != '\0' && *end != ' ' && *end != '\t') ++end;
  // The narrow temporary lives until the end of the full expression, so its Data() pointer is
  // still valid while the wide string is built from it.
  return TaskMemWString(TaskMemString(name, static_cast<std::uint32_t>(end - name)).Data());
}

// Adds keyUsage, then the subjectAltName that lets a browser accept the certificate for the
// machine's name and for the loopback names; on failure returns false with `detail` naming the
// step.
bool AddExtensions(X509* certificate, std::string_view commonName, TaskMemString& detail) {
  // The null configuration and context are enough here, because keyUsage is parsed from the value
  // string alone and refers to no other section or certificate.
  const internal::ExtensionPtr keyUsage(X509V3_EXT_conf(nullptr, nullptr, "keyUsage", kKeyUsage));
  if (keyUsage == nullptr) {
    detail = "Error creating keyUsage";
    return false;
  }
  // Position -1 appends. X509_add_ext stores a duplicate, so the owning pointer still has to free
  // its own extension on return.
  if (X509_add_ext(certificate, keyUsage.get(), -1) == 0) {
    detail = "Error adding keyUsage";
    return false;
  }
  const internal::GeneralNamesPtr names = internal::DefaultSubjectAltNames(commonName);
  if (names == nullptr) {
    detail = "Error creating subjectAltName";
    return false;
  }
  // Encodes the names into a new extension, so ownership of them stays here. The 0 marks it
  // non-critical, and X509V3_ADD_DEFAULT makes the call fail instead of adding a second
  // subjectAltName if one is already present.
  if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    detail = "Error adding subjectAltName";
    return false;
  }
  return true;
}

// Fills `certificate`; on failure returns false with `detail` naming the step.
bool BuildCertificate(X509* certificate, const SubjectEntry (&subject)[6], std::int32_t days,
                      std::int32_t serial, EVP_PKEY* key, TaskMemString& detail) {
  // The order of steps matters at one point: signing must come last, since the signature covers
  // the version, names, extensions, validity, serial number and public key. A field set after it
  // would leave a signature that no longer matches. A failure at any step leaves the certificate
  // half filled, and the caller then discards it without saving.
  if (X509_set_version(certificate, kX509Version3) == 0) {
    detail = "Couldn't set X509 version to 3";
    return false;
  }
  {
    internal::NamePtr name(X509_NAME_new());
    if (name == nullptr) {
      detail = "Couldn't create a new x509_NAME";
      return false;
    }
    // Entries are appended in array order, which becomes the order of the fields in the
    // certificate's name. Length -1 lets OpenSSL measure the text, position -1 appends, and the
    // final 0 puts each field in a component of its own.
    for (const SubjectEntry& entry : subject) {
      const TaskMemString text(entry.value);
      const int added = X509_NAME_add_entry_by_txt(
          name.get(), entry.field, MBSTRING_ASC,
          reinterpret_cast<const unsigned char*>(text.Data()), -1, -1, 0);
      // OpenSSL refuses an empty value for some fields; such an entry is simply left out.
      if (added != 1 && !text.IsEmpty()) {
        detail = "Couldn't add ";
        // Gives, for example, "Couldn't add countryName".
        detail.Append(entry.field);
        return false;
      }
    }
    // The same name is set as issuer and as subject, which together with signing by the
    // certificate's own key makes it self-signed. Both setters copy the name, so it can be freed
    // at the end of this block.
    if (X509_set_issuer_name(certificate, name.get()) == 0) {
      detail = "Couldn't set issuer name";
      return false;
    }
    if (X509_set_subject_name(certificate, name.get()) == 0) {
      detail = "Couldn't set subject name";
      return false;
    }
  }
  // Taken from the entry itself, not from the finished name, because an empty common name is
  // missing there.
  const TaskMemString commonName(subject[kCommonNameEntry].value);
  if (!AddExtensions(certificate, commonName.View(), detail)) return false;
  // An offset of 0 seconds makes the validity start at the current time.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate), 0) == nullptr) {
    detail = "Error setting notBefore time";
    return false;
  }
  // The range check must stay in front of the multiplication, which is done in 32 bits before the
  // result is widened to long. The upper limit just fits: 24855 * 86400 = 2147472000, below
  // 2147483647, while 24856 days would overflow. The default of 3650 days gives 315360000 seconds.
  if (days < 0 || days > DefaultCertCreator::kMaxValidityDays ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), long{days * kSecondsPerDay}) == nullptr) {
    detail = "Error setting notAfter time";
    return false;
  }
  // The return value reports success and not the number stored, so the default serial number 0 is
  // not mistaken for a failure.
  if (ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial) == 0) {
    detail = "Error setting serial number";
    return false;
  }
  if (X509_set_pubkey(certificate, key) == 0) {
    detail = "Error setting public key";
    return false;
  }
  // X509_sign returns the size of the signature, or 0 on failure, so success is any nonzero value
  // and not just 1.
  if (X509_sign(certificate, key, EVP_sha256()) == 0) {
    detail = "Error signing new certificate";
    return false;
  }
  return true;
}

// An RSA key of kRsaKeyBits with kRsaPublicExponent, or null.
internal::KeyPtr GenerateRsaKey() {
  internal::KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // These EVP calls can return negative values as well as 0 on failure, hence the comparison with
  // <= 0 here and below.
  if (context == nullptr || EVP_PKEY_keygen_init(context.get()) <= 0) return nullptr;
  // The parameter array holds pointers to these two variables and not their values, so they have
  // to stay alive until the parameters have been set.
  unsigned bits = kRsaKeyBits;
  unsigned exponent = kRsaPublicExponent;
  const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                                   OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
                                   OSSL_PARAM_construct_end()};
  if (EVP_PKEY_CTX_set_params(context.get(), parameters) <= 0) return nullptr;
  // Has to start as null: EVP_PKEY_generate then allocates the key itself, and the returned owner
  // takes it over.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(context.get(), &key) <= 0) return nullptr;
  return internal::KeyPtr(key);
}

// The full key check of the generated pair: the primes, the exponents and their consistency.
bool KeyPassesCheck(EVP_PKEY* key) {
  const internal::KeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // Compared with 1 exactly, because the check can also return a negative value, which would count
  // as true if merely tested for nonzero.
  return context != nullptr && EVP_PKEY_pairwise_check(context.get()) == 1;
}

// Takes the run's own OpenSSL errors off the calling thread's queue when the run ends (an empty
// common name, for one, leaves a refusal behind), so the host's next OpenSSL call does not see
// them.
class ErrorQueueMark {
 public:
  ErrorQueueMark() noexcept { ERR_set_mark(); }
  ~ErrorQueueMark() { ERR_pop_to_mark(); }
  // Not copyable, since each mark set must be matched by one pop.
  ErrorQueueMark(const ErrorQueueMark&) = delete;
  ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

// Serialises provisioning runs: they share the process-wide logger slot.
vx::qsa::osdep::CriticalSection& ProvisioningLock() {
  // A function-local static is constructed on first use, and the language guarantees that this
  // happens once even when several threads arrive together.
  static vx::qsa::osdep::CriticalSection lock;
  return lock;
}

}  // namespace

DefaultCertCreator::LoggerSlotOwner::LoggerSlotOwner()
    : logger_(std::make_unique<vx::traceengine::MyTraceLogger>(TaskMemString(kTraceComponentName),
                                                               false)) {
  // Done after the logger has been constructed; if its construction throws, the slot is left as it
  // was.
  vx::traceengine::SetTraceLogger(logger_.get());
}

DefaultCertCreator::LoggerSlotOwner::~LoggerSlotOwner() {
  // The destructor body runs before the members are destroyed, so the slot is empty by the time
  // the logger is deleted and no trace call can pick up a dangling pointer from it.
  vx::traceengine::SetTraceLogger(nullptr);
}

// The logger member is constructed before this body starts, so the scope below already traces
// through it. If the body throws, that member is still destroyed and the slot emptied, although
// the creator's own destructor does not run.
DefaultCertCreator::DefaultCertCreator(ErrorStatus& status) {
  TraceFunctionScope scope(kConstructorName, kFunctionScopeLevel);
  // Comes before the existence check, so missing folders are restored even when the certificate is
  // then found, and a new pair has somewhere to go.
  createCertificateDirectoriesIfNeeded();
  if (defaultCertificateExists()) {
    TraceMessage(GetTraceLogger(), kResultLevel, kConstructorName,
                 "Default certificate already existed");
    // Leaves the status as the caller passed it, so an existing certificate counts as success.
    return;
  }
  const TaskMemWString country(u"US");
  const TaskMemWString state(u"ZV");
  const TaskMemWString locality(u"Fairlow");
  const TaskMemWString organization(u"Vextron");
  const TaskMemWString organizationalUnit(u"Korvid Web Server");
  // Looked up only once a certificate is really needed; a later change of the machine's name does
  // not replace an existing certificate.
  const TaskMemWString commonName = GetLocalHostName();
  TaskMemString detailedErrorInfo;
  createSelfSignedCertificate(country, state, locality, organization, organizationalUnit,
                              commonName, kDefaultValidityDays, kDefaultSerialNumber,
                              detailedErrorInfo, status);
  TraceMessage(GetTraceLogger(), kResultLevel, kConstructorName,
               "Creation %s for default certificate", status.code >= 0 ? "succeeded" : "failed");
  if (status.code < 0) {
    TraceMessage(GetTraceLogger(), kResultLevel, kConstructorName,
                 "certificate creation detailedErrorInfo is '%s'", detailedErrorInfo.Data());
  }
}

DefaultCertCreator::~DefaultCertCreator() {
  // No "Out" line: the logger goes with the members right after this.
  if (vx::traceengine::IsTraceLevelEnabled(GetTraceLogger(), kFunctionScopeLevel)) {
    TraceMessage(GetTraceLogger(), kFunctionScopeLevel, kDestructorName, "In");
  }
}

void DefaultCertCreator::createCertificateDirectoriesIfNeeded() {
  TraceFunctionScope scope(kCreateDirectoriesName, kFunctionScopeLevel);
  const TaskMemWString root = internal::GetCertStoreDirectory();
  const TaskMemWString serverCerts = vx::qsa::osdep::JoinPath(root, u"server_certs");
  const TaskMemWString openCsrs = vx::qsa::osdep::JoinPath(root, u"open_csrs");
  const TaskMemWString temp = vx::qsa::osdep::JoinPath(root, u"temp");
  // The root goes first, but the others do not depend on its success: a failure is swallowed in
  // createDirIfDoesNotExist and the loop moves on to the next folder.
  for (const TaskMemWString* folder : {&root, &serverCerts, &openCsrs, &temp}) {
    createDirIfDoesNotExist(*folder);
  }
}

void DefaultCertCreator::createDirIfDoesNotExist(const TaskMemWString& path) {
  TraceFunctionScope scope(kCreateDirName, kFunctionScopeLevel);
  // Works on a copy, because the trailing backslash must not show up in the caller's path.
  TaskMemWString folder(path);
  vx::qsa::osdep::EnsureTrailingBackslash(folder);
  // The trace format takes narrow text with %s, so the wide path is converted once and used by
  // whichever of the three messages applies.
  const TaskMemString shown(folder);
  if (vx::qsa::osdep::DirectoryExists(folder.Data())) {
    TraceMessage(GetTraceLogger(), kResultLevel, kCreateDirName, "Dir already exists at '%s'",
                 shown.Data());
    return;
  }
  try {
    vx::qsa::osdep::CreateDirectoryPath(folder.Data());
    TraceMessage(GetTraceLogger(), kResultLevel, kCreateDirName, "Created directory at '%s'",
                 shown.Data());
  } catch (const std::exception&) {
    TraceErrorMessage(GetTraceLogger(), kCreateDirName, "Could not create dir at '%s'",
                      shown.Data());
  }
}

bool DefaultCertCreator::defaultCertificateExists() {
  TraceFunctionScope scope(kCertificateExistsName, kFunctionScopeLevel);
  const TaskMemString path =
      internal::GetServerCertsFilePath(internal::kDefaultCertificateFileName);
  const bool exists = internal::IsReadableRegularFile(path.Data());
  TraceMessage(GetTraceLogger(), kResultLevel, kCertificateExistsName,
               "Default Certificate %s at '%s'", exists ? "exists" : "does not exist", path.Data());
  return exists;
}

// Runs key generation, key saving, building and certificate saving in that order, each only if the
// one before succeeded. The key is written first on purpose of the existence check: a failure in
// between leaves no certificate, so the next run does not take the store for complete and
// generates a new pair.
void DefaultCertCreator::createSelfSignedCertificate(
    const TaskMemWString& country, const TaskMemWString& state, const TaskMemWString& locality,
    const TaskMemWString& organization, const TaskMemWString& organizationalUnit,
    const TaskMemWString& commonName, std::int32_t days, std::int32_t serial,
    TaskMemString& detailedErrorInfo, ErrorStatus& status) {
  TraceFunctionScope scope(kCreateCertificateName, kFunctionScopeLevel);
  if (status.code < 0) return;

  internal::KeyPtr key;
  {
    // Goes through a raw pointer because generateNewRsaKey hands the key out through a slot. On
    // failure the slot stays null, and resetting the owner to null is harmless.
    EVP_PKEY* generated = nullptr;
    generateNewRsaKey(&generated, status);
    key.reset(generated);
  }
  if (status.code < 0) {
    detailedErrorInfo = "Failed to generate new RSA key";
  } else {
    saveKeyToFile(key.get(), status);
    // This text is set here because saveKeyToFile reports failure only through the status; its own
    // trace line has the particulars.
    if (status.code < 0) detailedErrorInfo = "Failed to save key to disk";
  }
  if (status.code >= 0) {
    const SubjectEntry subject[] = {{"countryName", country},
                                    {"stateOrProvinceName", state},
                                    {"localityName", locality},
                                    {"organizationName", organization},
                                    {"organizationalUnitName", organizationalUnit},
                                    {"commonName", commonName}};
    internal::CertificatePtr certificate(X509_new());
    if (certificate == nullptr) {
      detailedErrorInfo = "Couldn't allocate X509 object";
      // BuildCertificate and the allocation do not touch the status, so it is marked failed here;
      // without that the run would be traced as succeeded.
      status.MarkFailed();
    } else if (!BuildCertificate(certificate.get(), subject, days, serial, key.get(),
                                 detailedErrorInfo)) {
      status.MarkFailed();
    } else {
      saveX509ToFile(certificate.get(), status);
      if (status.code < 0) detailedErrorInfo = "Error writing self-signed cert to disk";
    }
  }

  if (status.code < 0) {
    TraceMessage(GetTraceLogger(), kResultLevel, kCreateCertificateName,
                 "Failed.  detailedErrorInfo='%s'", detailedErrorInfo.Data());
  } else {
    TraceMessage(GetTraceLogger(), kResultLevel, kCreateCertificateName, "Succeeded");
  }
}

void DefaultCertCreator::generateNewRsaKey(EVP_PKEY** slot, ErrorStatus& status) {
  TraceFunctionScope scope(kGenerateKeyName, kFunctionScopeLevel);
  if (status.code < 0) return;
  // A slot that already holds a key is refused, since overwriting the pointer would lose the only
  // handle to it.
  if (slot == nullptr || *slot != nullptr) {
    status.MarkFailed();
    return;
  }
  internal::KeyPtr key = GenerateRsaKey();
  if (key == nullptr) {
    TraceErrorMessage(GetTraceLogger(), kGenerateKeyName, "Failed to generate RSA key");
    status.MarkFailed();
    return;
  }
  // A key that fails the check is freed by its owner on return and never reaches the slot. No
  // error line is written here; the caller's "Failed to generate new RSA key" covers it.
  if (!KeyPassesCheck(key.get())) {
    status.MarkFailed();
    return;
  }
  *slot = key.release();
}

void DefaultCertCreator::saveKeyToFile(EVP_PKEY* key, ErrorStatus& status) {
  TraceFunctionScope scope(kSaveKeyName, kFunctionScopeLevel);
  // Tested before the status, so a null key is traced and marked even when an earlier step had
  // already failed.
  if (key == nullptr) {
    TraceErrorMessage(GetTraceLogger(), kSaveKeyName, "null pKey parameter");
    status.MarkFailed();
    return;
  }
  if (status.code < 0) return;
  const TaskMemString path = internal::GetServerCertsFilePath(internal::kDefaultKeyFileName);
  internal::OutputFile file(path.Data(), internal::kOwnerOnlyMode);
  if (!file.IsOpen()) {
    TraceErrorMessage(GetTraceLogger(), kSaveKeyName, "Could not create '%s' to write key to disk",
                      path.Data());
    status.MarkFailed();
    return;
  }
  // The code reported below must be this write's, not something older of this thread.
  ERR_clear_error();
  // The traditional form of an RSA key is PKCS #1, "RSA PRIVATE KEY".
  const bool written = PEM_write_bio_PrivateKey_traditional(file.Bio(), key, nullptr, nullptr, 0,
                                                            nullptr, nullptr) == 1 &&
                       file.Commit();
  // The write and Commit are joined by &&, so Commit is reached only after the complete PEM text
  // was written, and a failure of either ends up here.
  if (!written) {
    // Takes the oldest queued code, which is from this write because the queue was cleared before
    // it. If the failure left nothing in the queue, the code is 0 and there is no reason string,
    // so the line shows err=0 with an empty text.
    const unsigned long error = ERR_get_error();
    const char* reason = ERR_reason_error_string(error);
    TraceErrorMessage(GetTraceLogger(), kSaveKeyName,
                      "Failed to write key to disk err=%lu, errString='%s'", error,
                      reason != nullptr ? reason : "");
    status.MarkFailed();
  }
}

void DefaultCertCreator::saveX509ToFile(X509* certificate, ErrorStatus& status) {
  TraceFunctionScope scope(kSaveCertificateName, kFunctionScopeLevel);
  if (certificate == nullptr) {
    TraceErrorMessage(GetTraceLogger(), kSaveCertificateName, "null pX509 parameter");
    status.MarkFailed();
    return;
  }
  if (status.code < 0) return;
  const TaskMemString path =
      internal::GetServerCertsFilePath(internal::kDefaultCertificateFileName);
  internal::OutputFile file(path.Data(), internal::kDefaultFileMode);
  if (!file.IsOpen()) {
    TraceErrorMessage(GetTraceLogger(), kSaveCertificateName,
                      "Could not create '%s' to write cert to disk", path.Data());
    status.MarkFailed();
    return;
  }
  // Unlike the key writer, this traces no OpenSSL code when the write fails; the caller notices
  // the failed status and supplies the text for the trace line.
  if (PEM_write_bio_X509(file.Bio(), certificate) == 0 || !file.Commit()) status.MarkFailed();
}

TaskMemWString DefaultCertCreator::GetLocalHostName() {
  TaskMemWString configured;
  // A configured value wins even when it is empty, and it is returned as read, without the
  // trimming applied to the names below. An empty one leads to a certificate subject without a
  // common name.
  if (GetConfiguredMachineName(configured)) return configured;
  const internal::HostNameCalls& calls = internal::GetHostNameCalls();
  char hostName[kHostNameBufferSize] = {};
  // Offers 260 of the 261 zeroed bytes, so the last one remains a terminator whatever is written.
  // A successful call ends the search even if the trimmed name turns out empty.
  if (calls.get_host_name(hostName, sizeof hostName - 1) == 0) return TrimmedHostName(hostName);
  char computerName[kComputerNameBufferSize] = {};
  if (calls.get_computer_name(computerName, sizeof computerName)) {
    return TrimmedHostName(computerName);
  }
  return TaskMemWString(kFallbackHostName);
}

bool DefaultCertCreator::GetConfiguredMachineName(TaskMemWString& name) {
  try {
    const vx::qsa::osdep::RegKey key(TaskMemWString(u"Tessar"));
    TaskMemWString value = key.ReadString(TaskMemWString(u"MachineName"));
    // Swapped in only after both the key and the value have been read, so an exception on the way
    // leaves the caller's string untouched.
    name.Swap(value);
    return true;
  } catch (const vx::qsa::exception::Exception&) {
    return false;
  }
}

}  // namespace vx::certificates

extern "C" __attribute__((visibility("default"))) void
createDefaultSelfSignedCertificateIfNeeded() {
  // The order of these locals is deliberate in effect: they are destroyed in reverse, so the
  // creator empties the logger slot first, then the OpenSSL error mark is popped, and the lock is
  // released last, when the next waiting run may fill the slot. The same happens when an exception
  // leaves the function.
  vx::qsa::osdep::CriticalSectionLock lock(vx::certificates::ProvisioningLock());
  const vx::certificates::ErrorQueueMark openssl_errors;
  vx::qsa::ErrorStatus status;
  vx::certificates::DefaultCertCreator creator(status);
}
