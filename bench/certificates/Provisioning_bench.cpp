// Provisioning time against the openssl command line doing the same job. A run is RSA key
// generation plus little else, so the two medians should be close (goal: ours / openssl <= 1.1).
//
//   bench_certificates_Provisioning --benchmark_filter=.   (medians over 20 runs each)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "certificates/DefaultCertCreator.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that openssl runs
// with our environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Repetitions, not iterations: with one iteration each, a repetition is a separate sample, which
// is what lets the library report a median.
constexpr int kRuns = 20;

// A store in a temporary folder, named by a registry file of our own; no trace engine.
class TemporaryStore {
 public:
  // Writes a registry file that places the application data under the temporary root, then
  // publishes its path through the environment.
  TemporaryStore() {
    std::string pattern = (fs::temp_directory_path() / "vx-cert-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::ofstream(root_ / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\n"
           "\"VXPUBAPPDATADIR\"=\""
        << (root_ / "appdata").string() << "\"\n\"VXSHAREDDIR64\"=\"" << root_.string()
        << "\"\n\n[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Tessar]\n\"MachineName\"=\"bench\"\n";
    // The variable belongs to the whole process, so stores must not overlap: a second one would
    // redirect the first, and the destructor that runs first would unset it for both.
    setenv("VX_REGISTRY", (root_ / "registry.reg").c_str(), 1);
  }
  ~TemporaryStore() {
    unsetenv("VX_REGISTRY");
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // escape a destructor.
    fs::remove_all(root_, ignored);
  }

  // Has to match the folder provisioning writes to under the registry's application data path;
  // BM_Provisioning deletes and looks for the certificate here.
  fs::path ServerCerts() const { return root_ / "appdata" / "certstore" / "server_certs"; }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

void BM_Provisioning(benchmark::State& state) {
  TemporaryStore store;
  for (auto _ : state) {
    state.PauseTiming();
    // With a single iteration the store is still empty and this removes nothing, which is not an
    // error. It matters if the iteration count is raised, when a leftover certificate would turn
    // the run into the cheap case.
    fs::remove(store.ServerCerts() / "server_0.cer");
    state.ResumeTiming();
    createDefaultSelfSignedCertificateIfNeeded();
  }
  // The call above hands back nothing that is checked here, so the file itself is the proof that
  // the work was done.
  if (!fs::is_regular_file(store.ServerCerts() / "server_0.cer")) {
    state.SkipWithError("no certificate was made");
  }
}
BENCHMARK(BM_Provisioning)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: the key generation alone, as a run does it.
void BM_RsaKeyGeneration(benchmark::State& state) {
  for (auto _ : state) {
    // The key size travels through a variadic argument that OpenSSL reads as size_t, so a plain
    // int literal would have the wrong type.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
    if (key == nullptr) {
      state.SkipWithError("key generation failed");
      break;
    }
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_RsaKeyGeneration)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Everything but the key: a run that finds the certificate in place.
void BM_ProvisioningWithCertificatePresent(benchmark::State& state) {
  TemporaryStore store;
  // Makes the certificate before timing starts, so every timed call finds it in place.
  createDefaultSelfSignedCertificateIfNeeded();
  for (auto _ : state) createDefaultSelfSignedCertificateIfNeeded();
}
BENCHMARK(BM_ProvisioningWithCertificatePresent)->Unit(benchmark::kMicrosecond);

void BM_OpensslReq(benchmark::State& state) {
  // Used here for its temporary folder, which takes the key and certificate files and is removed
  // afterwards.
  TemporaryStore store;
  const std::string key = (store.Root() / "req.key").string();
  const std::string certificate = (store.Root() / "req.cer").string();
  // Holds pointers into the two strings above, which must outlive the loop. The null at the end is
  // required by posix_spawnp, and -nodes leaves the key unencrypted so that openssl does not stop
  // to ask for a passphrase.
  const char* arguments[] = {
      "openssl",  "req",
      "-x509",    "-newkey",
      "rsa:2048", "-nodes",
      "-keyout",  key.c_str(),
      "-out",     certificate.c_str(),
      "-days",    "3650",
      "-subj",    "/C=US/ST=ZV/L=Fairlow/O=Vextron/OU=Korvid Web Server/CN=bench",
      nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t child = -1;
    // Returns an error number directly instead of setting errno. A failure to execute may instead
    // surface as exit status 127, which the check after waitpid catches.
    if (posix_spawnp(&child, "openssl", &actions, nullptr, const_cast<char**>(arguments),
                     environ) != 0) {
      state.SkipWithError("openssl could not be started");
      break;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("openssl req failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
// Real time is essential here: the work happens in the child process, and this process's own CPU
// time would show almost none of it.
BENCHMARK(BM_OpensslReq)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
