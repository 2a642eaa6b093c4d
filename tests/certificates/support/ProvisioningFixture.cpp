/*
 * Builds the surroundings of a provisioning run and turns what the run leaves behind into plain
 * values that tests can compare. The constructor sets up the fake engine and writes its
 * configuration before it installs the registry, which SetMachineName can rewrite later. Trace
 * lines are copied from the fake engine's record under its mutex, then trimmed and filtered by
 * function. The file readers hand back owning pointers, null when there is nothing to read.
 */
#include "tests/certificates/support/ProvisioningFixture.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

namespace vx::certificates::testing {
namespace {

using vx::traceengine::testing::FakeEngineControl;
using vx::traceengine::testing::RegistryContent;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Only regular files: reading a FIFO would wait for a writer.
Bio OpenForReading(const fs::path& path) {
  // A missing path is no regular file either, so it ends here as null instead of adding an entry
  // to OpenSSL's error queue.
  if (!fs::is_regular_file(path)) return nullptr;
  return Bio(BIO_new_file(path.c_str(), "r"));
}

}  // namespace

Certificate ReadCertificate(const fs::path& path) {
  Bio bio = OpenForReading(path);
  if (bio == nullptr) return nullptr;
  // Null also stands for a file without a readable PEM certificate, so callers cannot tell that
  // from a missing file.
  return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key ReadPrivateKey(const fs::path& path) {
  Bio bio = OpenForReading(path);
  if (bio == nullptr) return nullptr;
  return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::vector<std::pair<std::string, std::string>> SubjectEntries(X509* certificate) {
  std::vector<std::pair<std::string, std::string>> entries;
  const X509_NAME* name = X509_get_subject_name(certificate);
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    // The value is copied by its explicit length because an ASN.1 string may contain zero bytes.
    // Name and value are copies, so the result outlives `certificate`.
    entries.emplace_back(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))),
                         std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                     ASN1_STRING_length(value)));
  }
  return entries;
}

std::vector<std::string> AltNameTexts(const GENERAL_NAMES* names) {
  std::vector<std::string> texts;
  // For a null stack the count is -1, so the loop is skipped and the result is empty;
  // SubjectAltNames relies on this.
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    int type = 0;
    const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
    const auto* bytes = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    if (type == GEN_DNS) {
      texts.push_back("DNS:" + std::string(reinterpret_cast<const char*>(bytes), length));
    } else if (type == GEN_IPADD && (length == 4 || length == 16)) {
      char address[INET6_ADDRSTRLEN] = {};
      inet_ntop(length == 4 ? AF_INET : AF_INET6, bytes, address, sizeof address);
      texts.push_back(std::string("IP:") + address);
    } else {
      texts.emplace_back("other");
    }
  }
  return texts;
}

std::vector<std::string> SubjectAltNames(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::vector<std::string> texts = AltNameTexts(names);
  // X509_get_ext_d2i hands over a decoded copy that the caller owns, so it is freed once the texts
  // are made. A null result for an absent extension is accepted here.
  GENERAL_NAMES_free(names);
  return texts;
}

ProvisioningFixture::ProvisioningFixture() {
  FakeEngineControl& control = fake_.Control();
  control.include_tag_names = false;
  control.configuration_directory = config_.string();
  vx::traceengine::testing::WriteFile(config_ / "libwebhost.cfg",
                                      "Entry : 6 : yes\nResult : 5 : yes\n");
  // Installs the registry for the first time, without a machine name; a test that needs one calls
  // SetMachineName again.
  SetMachineName(std::nullopt);
}

// The content is built anew on each call, so passing nullopt drops an earlier "Tessar" key rather
// than leaving its old name behind.
void ProvisioningFixture::SetMachineName(const std::optional<std::string>& name) {
  RegistryContent content;
  content["Common\\Installer"] = {{"VXPUBAPPDATADIR", appdata_.string()},
                                  {"VXSHAREDDIR64", shared_.string()}};
  content["TraceEngine"] = {{"installDir", fake_.Folder().string()}};
  if (name) content["Tessar"] = {{"MachineName", *name}};
  // The first call creates the scoped registry; later calls rewrite that same object, which stays
  // in place until the fixture is destroyed.
  if (registry_) {
    registry_->Rewrite(content);
  } else {
    registry_ = std::make_unique<vx::traceengine::testing::ScopedRegistry>(temp_.Path(), content);
  }
}

std::vector<std::string> ProvisioningFixture::Lines() {
  FakeEngineControl& control = fake_.Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  std::vector<std::string> lines;
  for (const FakeEngineControl::Submitted& record : control.submitted) {
    // The text ends at the first zero byte; without one, find gives npos and the whole record is
    // kept.
    std::string line = record.bytes.substr(0, record.bytes.find('\0'));
    // "t=<id> | " and then the component, which follows ERROR on error lines.
    line.erase(0, line.find(" | ") + 3);
    // Just the first occurrence is cut, so "t=7 | ERROR | libwebhost | F | text" ends as "ERROR |
    // F | text" and a later mention inside the message stays.
    const std::string component = "libwebhost | ";
    const std::size_t at = line.find(component);
    if (at != std::string::npos) line.erase(at, component.size());
    lines.push_back(line);
  }
  return lines;
}

void ProvisioningFixture::ClearLines() {
  FakeEngineControl& control = fake_.Control();
  std::lock_guard<std::mutex> lock(control.mutex);
  control.submitted.clear();
}

std::vector<std::string> ProvisioningFixture::LinesOf(const std::string& function) {
  std::vector<std::string> selected;
  for (const std::string& line : Lines()) {
    const bool error = line.rfind("ERROR | ", 0) == 0;
    // 8 is the length of "ERROR | ", which is put back in front of the message below.
    const std::string rest = error ? line.substr(8) : line;
    // The separator belongs to the prefix, so asking for "Foo" does not select the lines of
    // "FooBar".
    const std::string prefix = function + " | ";
    if (rest.rfind(prefix, 0) == 0) {
      selected.push_back((error ? "ERROR | " : "") + rest.substr(prefix.size()));
    }
  }
  return selected;
}

}  // namespace vx::certificates::testing
