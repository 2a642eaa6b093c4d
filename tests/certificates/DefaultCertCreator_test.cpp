#include "certificates/DefaultCertCreator.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "certificates/internal/HostNameCalls.h"
#include "qsa/ErrorStatus.h"
#include "tests/certificates/support/ProvisioningFixture.h"
#include "traceengine/MyTraceLogger.h"

namespace vx::certificates {
namespace {

using testing::Certificate;
using testing::Key;
using testing::ProvisioningFixture;
using testing::ReadCertificate;
using testing::ReadPrivateKey;
using testing::SubjectAltNames;
using testing::SubjectEntries;
using vx::qsa::ErrorStatus;
using vx::qsa::TaskMemString;
using vx::qsa::TaskMemWString;
namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned Permissions(const fs::path& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
}

Entries DefaultSubject(const std::string& common_name) {
  Entries entries = {
      {"C", "US"}, {"ST", "ZV"}, {"L", "Fairlow"}, {"O", "Vextron"}, {"OU", "Korvid Web Server"}};
  if (!common_name.empty()) entries.emplace_back("CN", common_name);
  return entries;
}

// Host-name calls that give what a test sets, counting how often they are asked.
struct ScriptedHostNames {
  static inline std::optional<std::string> host_name;
  static inline std::optional<std::string> computer_name;
  static inline int host_name_calls = 0;

  static int GetHostName(char* buffer, std::size_t size) {
    ++host_name_calls;
    if (!host_name || host_name->size() >= size) return -1;
    std::memcpy(buffer, host_name->c_str(), host_name->size() + 1);
    return 0;
  }
  static bool GetComputerName(char* buffer, std::size_t size) {
    if (!computer_name || computer_name->size() >= size) return false;
    std::memcpy(buffer, computer_name->c_str(), computer_name->size() + 1);
    return true;
  }
};

class DefaultCertCreatorTest : public ProvisioningFixture {
 protected:
  ~DefaultCertCreatorTest() override { internal::SetHostNameCallsForTesting(nullptr); }

  void ScriptHostNames(std::optional<std::string> host, std::optional<std::string> computer) {
    ScriptedHostNames::host_name = std::move(host);
    ScriptedHostNames::computer_name = std::move(computer);
    ScriptedHostNames::host_name_calls = 0;
    internal::SetHostNameCallsForTesting(&scripted_);
  }

  // One run through the export, which must leave the logger slot empty.
  static void Provision() {
    createDefaultSelfSignedCertificateIfNeeded();
    EXPECT_EQ(vx::traceengine::GetTraceLogger(), nullptr);
  }

  // The steps of a run outside of one, with a logger of the same kind in the slot.
  struct StepLogger {
    StepLogger() : logger(TaskMemString("libwebhost"), false) {
      vx::traceengine::SetTraceLogger(&logger);
    }
    ~StepLogger() { vx::traceengine::SetTraceLogger(nullptr); }
    vx::traceengine::MyTraceLogger logger;
  };

  static void CreateDefault(TaskMemString& detail, ErrorStatus& status,
                            const TaskMemWString& country = u"US",
                            const TaskMemWString& common_name = u"host",
                            std::int32_t days = DefaultCertCreator::kDefaultValidityDays) {
    DefaultCertCreator::createSelfSignedCertificate(country, u"ZV", u"Fairlow", u"Vextron",
                                                    u"Korvid Web Server", common_name, days, 0,
                                                    detail, status);
  }

  // A store folder as the run logs it, with its trailing separator.
  std::string Folder(const std::string& below) const {
    return Store().string() + "/" + below + (below.empty() ? "" : "/");
  }

  internal::HostNameCalls scripted_{&ScriptedHostNames::GetHostName,
                                    &ScriptedHostNames::GetComputerName};
};

TEST_F(DefaultCertCreatorTest, FirstRunCreatesTheTreeAndThePairWithTheirLines) {
  SetMachineName("web01");
  Provision();

  for (const char* folder : {"", "server_certs", "open_csrs", "temp"}) {
    EXPECT_TRUE(fs::is_directory(Store() / folder)) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(KeyFile()));
  EXPECT_TRUE(fs::is_regular_file(CertificateFile()));

  std::vector<std::string> expected = {
      "DefaultCertCreator::DefaultCertCreator | In",
      "DefaultCertCreator::createCertificateDirectoriesIfNeeded | In"};
  for (const std::string below : {"", "server_certs", "open_csrs", "temp"}) {
    expected.push_back("DefaultCertCreator::createDirIfDoesNotExist | In");
    expected.push_back("DefaultCertCreator::createDirIfDoesNotExist | Created directory at '" +
                       Folder(below) + "'");
    expected.push_back("DefaultCertCreator::createDirIfDoesNotExist | Out");
  }
  const std::vector<std::string> rest = {
      "DefaultCertCreator::createCertificateDirectoriesIfNeeded | Out",
      "DefaultCertCreator::defaultCertificateExists | In",
      "DefaultCertCreator::defaultCertificateExists | Default Certificate does not exist at '" +
          CertificateFile().string() + "'",
      "DefaultCertCreator::defaultCertificateExists | Out",
      "DefaultCertCreator::createSelfSignedCertificate | In",
      "DefaultCertCreator::generateNewRsaKey | In",
      "DefaultCertCreator::generateNewRsaKey | Out",
      "DefaultCertCreator::saveKeyToFile | In",
      "DefaultCertCreator::saveKeyToFile | Out",
      "DefaultCertCreator::saveX509ToFile | In",
      "DefaultCertCreator::saveX509ToFile | Out",
      "DefaultCertCreator::createSelfSignedCertificate | Succeeded",
      "DefaultCertCreator::createSelfSignedCertificate | Out",
      "DefaultCertCreator::DefaultCertCreator | Creation succeeded for default certificate",
      "DefaultCertCreator::DefaultCertCreator | Out",
      "DefaultCertCreator::~DefaultCertCreator | In"};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(Lines(), expected);
}

TEST_F(DefaultCertCreatorTest, CertificateAndKeyHaveTheirForm) {
  SetMachineName("web01");
  const time_t before = ::time(nullptr);
  Provision();
  const time_t after = ::time(nullptr);

  const Certificate certificate = ReadCertificate(CertificateFile());
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(SubjectEntries(certificate.get()), DefaultSubject("web01"));
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                          X509_get_issuer_name(certificate.get())),
            0);
  EXPECT_EQ(X509_get_version(certificate.get()), 2);  // version 3

  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
  EXPECT_EQ(ASN1_INTEGER_get(serial), 0);
  EXPECT_EQ(serial->type, V_ASN1_INTEGER);

  int days = 0;
  int seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                           X509_get0_notAfter(certificate.get())),
            1);
  EXPECT_EQ(days, 3650);
  // The clock is read once for each end, both during the creation.
  EXPECT_LE(seconds, after - before);
  // notBefore is the moment of creation.
  EXPECT_GE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate.get()), before), 0);
  EXPECT_LE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate.get()), after), 0);

  // keyUsage, then subjectAltName; neither critical.
  ASSERT_EQ(X509_get_ext_count(certificate.get()), 2);
  const int extension_nids[] = {NID_key_usage, NID_subject_alt_name};
  for (int i = 0; i < 2; ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), extension_nids[i]);
    EXPECT_EQ(X509_EXTENSION_get_critical(extension), 0);
  }
  EXPECT_EQ(X509_get_key_usage(certificate.get()),
            static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(SubjectAltNames(certificate.get()),
            (std::vector<std::string>{"DNS:web01", "DNS:localhost", "IP:127.0.0.1", "IP:::1"}));
  // A TLS client's host check accepts each of them and nothing else.
  for (const char* host : {"web01", "WEB01", "localhost"}) {
    EXPECT_EQ(X509_check_host(certificate.get(), host, 0, 0, nullptr), 1) << host;
  }
  EXPECT_EQ(X509_check_host(certificate.get(), "web02", 0, 0, nullptr), 0);
  for (const char* address : {"127.0.0.1", "::1", "0:0::1"}) {
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), address, 0), 1) << address;
  }
  EXPECT_EQ(X509_check_ip_asc(certificate.get(), "127.0.0.2", 0), 0);
  EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);

  // The certificate is signed by its own key, and that key is the one on disk.
  EVP_PKEY* public_key = X509_get0_pubkey(certificate.get());
  ASSERT_NE(public_key, nullptr);
  EXPECT_EQ(X509_verify(certificate.get(), public_key), 1);
  const Key key = ReadPrivateKey(KeyFile());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  BIGNUM* exponent = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
  EXPECT_EQ(BN_get_word(exponent), 65537u);
  BN_free(exponent);

  // Unencrypted PKCS #1, nothing but the one block.
  const std::string text = ReadText(KeyFile());
  EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("\n-----END RSA PRIVATE KEY-----\n"), std::string::npos);
  EXPECT_EQ(text.find("Proc-Type"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(Permissions(KeyFile()), 0600u);
  EXPECT_EQ(ReadText(CertificateFile()).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
}

TEST_F(DefaultCertCreatorTest, SecondRunTouchesNothing) {
  Provision();
  const std::string key = ReadText(KeyFile());
  const std::string certificate = ReadText(CertificateFile());
  const fs::file_time_type key_time = fs::last_write_time(KeyFile());
  const fs::file_time_type certificate_time = fs::last_write_time(CertificateFile());
  ClearLines();

  Provision();
  EXPECT_EQ(ReadText(KeyFile()), key);
  EXPECT_EQ(ReadText(CertificateFile()), certificate);
  EXPECT_EQ(fs::last_write_time(KeyFile()), key_time);
  EXPECT_EQ(fs::last_write_time(CertificateFile()), certificate_time);

  std::vector<std::string> directory_lines;
  for (const std::string below : {"", "server_certs", "open_csrs", "temp"}) {
    directory_lines.push_back("In");
    directory_lines.push_back("Dir already exists at '" + Folder(below) + "'");
    directory_lines.push_back("Out");
  }
  EXPECT_EQ(LinesOf("DefaultCertCreator::createDirIfDoesNotExist"), directory_lines);
  EXPECT_EQ(
      LinesOf("DefaultCertCreator::defaultCertificateExists"),
      (std::vector<std::string>{
          "In", "Default Certificate exists at '" + CertificateFile().string() + "'", "Out"}));
  EXPECT_EQ(LinesOf("DefaultCertCreator::DefaultCertCreator"),
            (std::vector<std::string>{"In", "Default certificate already existed", "Out"}));
  EXPECT_TRUE(LinesOf("DefaultCertCreator::createSelfSignedCertificate").empty());
}

TEST_F(DefaultCertCreatorTest, StoreStatesDecideOnTheCertificateAlone) {
  // Only a certificate: nothing is written, the key stays missing.
  fs::create_directories(ServerCerts());
  { std::ofstream(CertificateFile()) << "anything"; }
  Provision();
  EXPECT_FALSE(fs::exists(KeyFile()));
  EXPECT_EQ(ReadText(CertificateFile()), "anything");

  // Only a key: both are made, the key anew.
  fs::remove(CertificateFile());
  { std::ofstream(KeyFile()) << "old key"; }
  Provision();
  EXPECT_NE(ReadPrivateKey(KeyFile()), nullptr);
  EXPECT_NE(ReadCertificate(CertificateFile()), nullptr);
}

TEST_F(DefaultCertCreatorTest, CommonNameFollowsTheHostIdentity) {
  struct Case {
    const char* what;
    std::optional<std::string> machine_name;
    std::optional<std::string> host_name;
    Entries subject;
    std::vector<std::string> alt_names;  // after the common name's own
  };
  const std::vector<std::string> loopback = {"DNS:localhost", "IP:127.0.0.1", "IP:::1"};
  const auto with = [&loopback](std::vector<std::string> names) {
    names.insert(names.end(), loopback.begin(), loopback.end());
    return names;
  };
  const Case cases[] = {
      {"configured name wins over the host name", "web01.example", "other",
       DefaultSubject("web01.example"), with({"DNS:web01.example"})},
      {"an empty configured name leaves the entry out", "", "other", DefaultSubject(""), loopback},
      {"the host name's first word", std::nullopt, " node7 extra", DefaultSubject("node7"),
       with({"DNS:node7"})},
      {"the last resort", std::nullopt, std::nullopt, DefaultSubject("localhost"), loopback},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove_all(Store());
    SetMachineName(test.machine_name);
    ScriptHostNames(test.host_name, std::nullopt);
    ClearLines();
    Provision();
    const Certificate certificate = ReadCertificate(CertificateFile());
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(SubjectEntries(certificate.get()), test.subject);
    EXPECT_EQ(SubjectAltNames(certificate.get()), test.alt_names);
    EXPECT_EQ(ScriptedHostNames::host_name_calls, test.machine_name ? 0 : 1);
    EXPECT_EQ(LinesOf("DefaultCertCreator::DefaultCertCreator")[1],
              "Creation succeeded for default certificate");
    // The refused empty common name stays inside the run.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(DefaultCertCreatorTest, LocalHostNameFallsBackInOrder) {
  struct Case {
    const char* what;
    std::optional<std::string> machine_name;
    std::optional<std::string> host_name;
    std::optional<std::string> computer_name;
    std::u16string expected;
  };
  const Case cases[] = {
      {"configured, as stored", "  Box One ", "host", "computer", u"  Box One "},
      {"configured empty", "", "host", "computer", u""},
      {"host name trimmed", std::nullopt, " \tnode7\textra", "computer", u"node7"},
      {"host name fails", std::nullopt, std::nullopt, " pc-12 b", u"pc-12"},
      {"computer name too long for 16 bytes", std::nullopt, std::nullopt, "sixteen-letters!",
       u"localhost"},
      {"both fail", std::nullopt, std::nullopt, std::nullopt, u"localhost"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    SetMachineName(test.machine_name);
    ScriptHostNames(test.host_name, test.computer_name);
    EXPECT_EQ(std::u16string(DefaultCertCreator::GetLocalHostName().View()), test.expected);
  }

  // The platform's own calls: the host name as the system reports it.
  internal::SetHostNameCallsForTesting(nullptr);
  SetMachineName(std::nullopt);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string first_word(host, std::strcspn(host, " \t"));
  EXPECT_EQ(TaskMemString(DefaultCertCreator::GetLocalHostName()).View(), first_word);

  // The computer name is uname's node name, refused when it does not fit 16 bytes.
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  char computer[16] = {};
  const bool fits = std::strlen(names.nodename) < sizeof computer;
  EXPECT_EQ(internal::GetHostNameCalls().get_computer_name(computer, sizeof computer), fits);
  if (fits) {
    EXPECT_STREQ(computer, names.nodename);
  }
  char tiny[2] = {};
  EXPECT_EQ(internal::GetHostNameCalls().get_computer_name(tiny, sizeof tiny),
            std::strlen(names.nodename) < sizeof tiny);

  TaskMemWString unchanged(u"kept");
  EXPECT_FALSE(DefaultCertCreator::GetConfiguredMachineName(unchanged));
  EXPECT_EQ(std::u16string(unchanged.View()), u"kept");
}

// Faults of the store: each run ends as a logged failure, the export returns, and whatever is
// left behind never passes for a good certificate on the next run.
TEST_F(DefaultCertCreatorTest, StoreFaultsEndAsLoggedFailures) {
  struct Case {
    const char* what;
    void (*arrange)(const DefaultCertCreatorTest&);
    const char* detail;
    const char* error;  // regular expression of the one key or certificate error line
    bool key_left;
  };
  const Case cases[] = {
      {"certstore is a file",
       [](const DefaultCertCreatorTest& t) {
         fs::create_directories(t.AppData());
         std::ofstream(t.Store()) << "x";
       },
       "Failed to save key to disk",
       "ERROR \\| DefaultCertCreator::saveKeyToFile \\| Could not create '.*/certstore/"
       "server_certs/server_0.key' to write key to disk",
       false},
      {"server_0.cer is a folder",
       [](const DefaultCertCreatorTest& t) { fs::create_directories(t.CertificateFile()); },
       "Error writing self-signed cert to disk",
       "ERROR \\| DefaultCertCreator::saveX509ToFile \\| Could not create '.*/server_0.cer' "
       "to write cert to disk",
       true},
      {"server_0.cer is a FIFO without a reader",
       [](const DefaultCertCreatorTest& t) {
         fs::create_directories(t.ServerCerts());
         ASSERT_EQ(mkfifo(t.CertificateFile().c_str(), 0600), 0);
       },
       "Error writing self-signed cert to disk",
       "ERROR \\| DefaultCertCreator::saveX509ToFile \\| Could not create '.*/server_0.cer' "
       "to write cert to disk",
       true},
      {"the key's disk is full",
       [](const DefaultCertCreatorTest& t) {
         fs::create_directories(t.ServerCerts());
         fs::create_symlink("/dev/full", t.KeyFile());
       },
       "Failed to save key to disk",
       "ERROR \\| DefaultCertCreator::saveKeyToFile \\| Failed to write key to disk err=[1-9]"
       "[0-9]*, errString='.*'",
       false},
      {"the certificate's disk is full",
       [](const DefaultCertCreatorTest& t) {
         fs::create_directories(t.ServerCerts());
         fs::create_symlink("/dev/full", t.CertificateFile());
       },
       "Error writing self-signed cert to disk", nullptr, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove_all(AppData());
    test.arrange(*this);
    ClearLines();
    Provision();

    EXPECT_EQ(LinesOf("DefaultCertCreator::createSelfSignedCertificate").end()[-2],
              std::string("Failed.  detailedErrorInfo='") + test.detail + "'");
    const std::vector<std::string> outcome = LinesOf("DefaultCertCreator::DefaultCertCreator");
    ASSERT_EQ(outcome.size(), 4u);
    EXPECT_EQ(outcome[1], "Creation failed for default certificate");
    EXPECT_EQ(outcome[2],
              std::string("certificate creation detailedErrorInfo is '") + test.detail + "'");
    std::vector<std::string> errors;
    for (const std::string& line : Lines()) {
      // The folder errors of the first case are checked below.
      if (line.rfind("ERROR | ", 0) == 0 && line.find("createDirIfDoesNotExist") == line.npos) {
        errors.push_back(line);
      }
    }
    if (test.error != nullptr) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(std::regex_match(errors[0], std::regex(test.error))) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(ReadPrivateKey(KeyFile()) != nullptr, test.key_left);
    // A failed write leaves no file (a full device's link included) and no certificate.
    EXPECT_EQ(ReadCertificate(CertificateFile()), nullptr);
    if (!test.key_left) {
      EXPECT_FALSE(fs::is_symlink(KeyFile()));
    }
    if (test.key_left && test.error == nullptr) {
      EXPECT_FALSE(fs::is_symlink(CertificateFile()));
    }
  }

  // certstore as a file: all four folders fail, each with its own line.
  fs::remove_all(AppData());
  fs::create_directories(AppData());
  { std::ofstream(Store()) << "x"; }
  ClearLines();
  Provision();
  std::vector<std::string> folder_errors;
  for (const std::string& line : LinesOf("DefaultCertCreator::createDirIfDoesNotExist")) {
    if (line.rfind("ERROR | ", 0) == 0) folder_errors.push_back(line);
  }
  EXPECT_EQ(folder_errors, (std::vector<std::string>{
                               "ERROR | Could not create dir at '" + Folder("") + "'",
                               "ERROR | Could not create dir at '" + Folder("server_certs") + "'",
                               "ERROR | Could not create dir at '" + Folder("open_csrs") + "'",
                               "ERROR | Could not create dir at '" + Folder("temp") + "'"}));
}

TEST_F(DefaultCertCreatorTest, AFailedCertificateWriteIsRetriedWithANewKey) {
  fs::create_directories(CertificateFile());
  Provision();
  const std::string first_key = ReadText(KeyFile());
  ASSERT_FALSE(first_key.empty());

  fs::remove(CertificateFile());
  Provision();
  EXPECT_NE(ReadText(KeyFile()), first_key);
  EXPECT_NE(ReadCertificate(CertificateFile()), nullptr);
}

TEST_F(DefaultCertCreatorTest, ReadOnlyServerCertsFolderFailsTheKeyWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(ServerCerts());
  fs::permissions(ServerCerts(), fs::perms::owner_read | fs::perms::owner_exec);
  Provision();
  fs::permissions(ServerCerts(), fs::perms::owner_all);
  EXPECT_EQ(LinesOf("DefaultCertCreator::DefaultCertCreator")[2],
            "certificate creation detailedErrorInfo is 'Failed to save key to disk'");
  EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST_F(DefaultCertCreatorTest, CertificateStepFailuresNameTheStepAndKeepTheKey) {
  struct Case {
    const char* what;
    std::u16string country;
    std::u16string common_name;
    std::int32_t days;
    const char* detail;
  };
  const Case cases[] = {
      {"a country of three letters", u"USA", u"host", 3650, "Couldn't add countryName"},
      {"a common name beyond 64 characters", u"US", std::u16string(65, u'h'), 3650,
       "Couldn't add commonName"},
      {"negative validity", u"US", u"host", -1, "Error setting notAfter time"},
      {"validity beyond 32-bit seconds", u"US", u"host", 24856, "Error setting notAfter time"},
  };
  fs::create_directories(ServerCerts());
  StepLogger logger;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove(KeyFile());
    ClearLines();
    ErrorStatus status;
    TaskMemString detail;
    CreateDefault(detail, status, test.country.c_str(), test.common_name.c_str(), test.days);
    EXPECT_EQ(status.code, ErrorStatus::kFailed);
    EXPECT_EQ(detail.View(), test.detail);
    EXPECT_NE(ReadPrivateKey(KeyFile()), nullptr);
    EXPECT_FALSE(fs::exists(CertificateFile()));
    EXPECT_EQ(LinesOf("DefaultCertCreator::createSelfSignedCertificate"),
              (std::vector<std::string>{
                  "In", std::string("Failed.  detailedErrorInfo='") + test.detail + "'", "Out"}));
  }

  // The longest validity still works.
  ErrorStatus status;
  TaskMemString detail;
  CreateDefault(detail, status, u"US", u"host", DefaultCertCreator::kMaxValidityDays);
  EXPECT_EQ(status.code, 0) << detail.Data();
}

TEST_F(DefaultCertCreatorTest, MissingServerCertsFolderWritesNothing) {
  StepLogger logger;
  ErrorStatus status;
  TaskMemString detail;
  CreateDefault(detail, status);
  EXPECT_EQ(status.code, ErrorStatus::kFailed);
  EXPECT_EQ(detail.View(), "Failed to save key to disk");
  EXPECT_EQ(LinesOf("DefaultCertCreator::saveKeyToFile"),
            (std::vector<std::string>{
                "In", "ERROR | Could not create '" + KeyFile().string() + "' to write key to disk",
                "Out"}));
  EXPECT_FALSE(fs::exists(AppData()));
}

TEST_F(DefaultCertCreatorTest, StepsDoNothingButTraceOnAFailedStatus) {
  fs::create_directories(ServerCerts());
  StepLogger logger;
  ErrorStatus status;
  status.code = ErrorStatus::kFailed;
  TaskMemString detail;
  CreateDefault(detail, status);
  EVP_PKEY* slot = nullptr;
  DefaultCertCreator::generateNewRsaKey(&slot, status);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"DefaultCertCreator::createSelfSignedCertificate | In",
                                      "DefaultCertCreator::createSelfSignedCertificate | Out",
                                      "DefaultCertCreator::generateNewRsaKey | In",
                                      "DefaultCertCreator::generateNewRsaKey | Out"}));
  EXPECT_TRUE(detail.IsEmpty());
  EXPECT_TRUE(fs::is_empty(ServerCerts()));

  // The null checks of the two writers come before the status check.
  ClearLines();
  DefaultCertCreator::saveKeyToFile(nullptr, status);
  DefaultCertCreator::saveX509ToFile(nullptr, status);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "DefaultCertCreator::saveKeyToFile | In",
                         "ERROR | DefaultCertCreator::saveKeyToFile | null pKey parameter",
                         "DefaultCertCreator::saveKeyToFile | Out",
                         "DefaultCertCreator::saveX509ToFile | In",
                         "ERROR | DefaultCertCreator::saveX509ToFile | null pX509 parameter",
                         "DefaultCertCreator::saveX509ToFile | Out"}));
}

TEST_F(DefaultCertCreatorTest, KeySlotMustBeThereAndEmpty) {
  StepLogger logger;
  ErrorStatus missing;
  DefaultCertCreator::generateNewRsaKey(nullptr, missing);
  EXPECT_EQ(missing.code, ErrorStatus::kFailed);

  ErrorStatus fresh;
  EVP_PKEY* slot = nullptr;
  DefaultCertCreator::generateNewRsaKey(&slot, fresh);
  ASSERT_EQ(fresh.code, 0);
  const Key owned(slot);
  EXPECT_EQ(EVP_PKEY_get_bits(slot), 2048);

  ErrorStatus occupied;
  DefaultCertCreator::generateNewRsaKey(&slot, occupied);
  EXPECT_EQ(occupied.code, ErrorStatus::kFailed);
  EXPECT_EQ(slot, owned.get());
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos);
}

TEST_F(DefaultCertCreatorTest, KeyFileIsOwnerOnlyWhateverWasThereBefore) {
  const mode_t previous = umask(0);
  fs::create_directories(ServerCerts());
  Provision();
  EXPECT_EQ(Permissions(KeyFile()), 0600u);
  EXPECT_EQ(Permissions(CertificateFile()), 0666u);

  // A key file left open to everyone is closed up before the new key goes in.
  fs::remove(CertificateFile());
  fs::permissions(KeyFile(), fs::perms::all);
  const std::string old_key = ReadText(KeyFile());
  Provision();
  umask(previous);
  EXPECT_EQ(Permissions(KeyFile()), 0600u);
  EXPECT_NE(ReadText(KeyFile()), old_key);
}

}  // namespace
}  // namespace vx::certificates
