// Replay driver for fuzz targets when libFuzzer is not available (g++ builds).
//
// Usage: fuzz_<name> [--mutations N | --budget N] [--seed S] FILE|DIR...
// Every file (directories are walked) is fed to LLVMFuzzerTestOneInput as it is, and then N
// deterministic mutations of it (bit flips, byte changes, insertions, deletions, truncation,
// splices with other inputs); --budget N shares N mutations out over the inputs instead, so a
// large corpus costs no more than a small one. Under the sanitizer builds this makes a short,
// repeatable fuzz run of every saved input; the real coverage-guided run is scripts/fuzz.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

Input ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Run(const Input& input) {
  // An empty vector's data() may be null; hand the target a valid pointer either way.
  static const uint8_t kEmpty = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &kEmpty : input.data(), input.size());
}

Input Mutate(const Input& base, const std::vector<Input>& all, std::mt19937& rng) {
  Input out = base;
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int step = 0; step < steps; ++step) {
    const size_t pos = out.empty() ? 0 : rng() % out.size();
    switch (rng() % 6) {
      case 0:
        if (!out.empty()) out[pos] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!out.empty()) out[pos] = static_cast<uint8_t>(rng());
        break;
      case 2:
        out.insert(out.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng()));
        break;
      case 3:
        if (!out.empty()) out.erase(out.begin() + static_cast<long>(pos));
        break;
      case 4:
        out.resize(pos);
        break;
      default: {
        const Input& other = all[rng() % all.size()];
        if (!other.empty()) {
          const size_t from = rng() % other.size();
          const size_t len = 1 + rng() % (other.size() - from);
          out.insert(out.begin() + static_cast<long>(pos), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + len));
        }
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 0;
  long budget = 0;
  unsigned seed = 1;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mutations" && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--budget" && i + 1 < argc) {
      budget = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      paths.emplace_back(arg);
    }
  }

  std::vector<Input> inputs;
  for (const auto& path : paths) {
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) inputs.push_back(ReadFile(entry.path()));
      }
    } else {
      inputs.push_back(ReadFile(path));
    }
  }
  if (inputs.empty()) inputs.emplace_back();
  if (budget > 0) {
    const long count = static_cast<long>(inputs.size());
    mutations = (budget + count - 1) / count;
  }
  if (const char* env = std::getenv("FUZZ_MUTATIONS")) mutations = std::strtol(env, nullptr, 10);

  std::mt19937 rng(seed);
  for (const auto& input : inputs) {
    Run(input);
    for (long i = 0; i < mutations; ++i) Run(Mutate(input, inputs, rng));
  }
  std::cout << "replayed " << inputs.size() << " inputs with " << mutations << " mutations each\n";
  return 0;
}
