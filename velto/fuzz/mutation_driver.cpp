// A small mutation fuzzer for our fuzz entry points, for machines without a
// libFuzzer that builds this code (Debian 12's clang 14 cannot compile
// libstdc++ 12's <expected>). No coverage feedback: it mutates the seed
// inputs with edits that matter to the formats (the entry's own tokens, line
// ends, digits, encodings, splices) and relies on the sanitizers and the
// entry's own checks to notice a fault. The input that failed is written to
// the artifacts folder.
//
//   fuzz_<entry> [--seconds=N] [--seed=N] [--artifacts=DIR] PATH...
//
// PATH is a folder of seed inputs or one input. --seconds=0 runs each input
// once, which replays a saved failure.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "velto/fuzz/mutation_tokens.hpp"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// g++ links UBSan's runtime apart from ASan's, so ASan's death callback never
// hears of an undefined-behaviour report: UBSan aborts instead, and the
// SIGABRT handler below keeps the input.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_INPUT = 256 * 1024;


// What the signal and sanitizer handlers write out: the input being run.
// File-local, set by the single thread that runs inputs.
struct Current {
  const std::string* input = nullptr;
  char path[4096] = {};
};
Current current;

void save_current() {
  if (current.input == nullptr) return;
  const std::string* input = current.input;
  current.input = nullptr;  // once, though a sanitizer report and then abort() both come here
  const int fd = ::open(current.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < input->size()) {
    const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char note[] = "fuzz: failing input written to ";
  [[maybe_unused]] ssize_t ignored = ::write(2, note, sizeof note - 1);
  ignored = ::write(2, current.path, std::strlen(current.path));
  ignored = ::write(2, "\n", 1);
}

void on_fatal_signal(int signal) {
  save_current();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void run(const std::string& input) {
  current.input = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  current.input = nullptr;
}

std::vector<std::string> load_inputs(const std::vector<fs::path>& paths) {
  std::vector<std::string> inputs;
  const auto load = [&](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(std::min(bytes.size(), MAX_INPUT));
    inputs.push_back(std::move(bytes));
  };
  for (const fs::path& path : paths) {
    if (!fs::is_directory(path)) {
      load(path);
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::ranges::sort(files);  // the same seed gives the same run
    for (const fs::path& file : files) load(file);
  }
  return inputs;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::string>& seeds) : rng_(seed), seeds_(seeds) {}

  // Mostly a mutant of the last mutant, so edits pile up into inputs that a
  // few edits of a seed never reach; a fresh seed every sixteen or so.
  std::string next() {
    if (generation_ == 0 || below(16) == 0 || last_.size() > MAX_INPUT / 2) {
      last_ = seeds_[below(seeds_.size())];
      generation_ = 0;
    }
    const std::size_t edits = 1 + below(6);
    for (std::size_t i = 0; i < edits; ++i) mutate(last_);
    if (last_.size() > MAX_INPUT) last_.resize(MAX_INPUT);
    ++generation_;
    return last_;
  }

 private:
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  std::size_t position(const std::string& data) { return below(data.size() + 1); }
  char any_byte() { return static_cast<char>(below(256)); }

  void mutate(std::string& data) {
    switch (below(10)) {
      case 0:
        if (!data.empty()) data[below(data.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:
        if (!data.empty()) data[below(data.size())] = any_byte();
        break;
      case 2: {
        const auto tokens = velto::fuzz::mutation_tokens();
        if (!tokens.empty()) data.insert(position(data), tokens[below(tokens.size())]);
        break;
      }
      case 3: {
        const std::size_t at = position(data);
        data.erase(at, 1 + below(32));
        break;
      }
      case 4: {  // repeat a piece: more cues, longer lines, runs of marks
        const std::size_t at = position(data);
        const std::string piece = data.substr(at, 1 + below(256));
        const std::size_t times = 1 + below(8);
        for (std::size_t i = 0; i < times; ++i) data.insert(position(data), piece);
        break;
      }
      case 5: {  // splice with another seed
        const std::string& other = seeds_[below(seeds_.size())];
        data = data.substr(0, position(data)) + other.substr(below(other.size() + 1));
        break;
      }
      case 6:
        data.resize(position(data));
        break;
      case 7: {  // digits: times at and past their bounds
        static constexpr std::array<std::string_view, 8> numbers = {
            "0", "59", "60", "99", "100", "4294967295", "18446744073709551616", "0000000000000000000000001"};
        data.insert(position(data), numbers[below(numbers.size())]);
        break;
      }
      case 8:
        to_utf16(data);
        break;
      default:
        data.insert(position(data), std::string(1 + below(4), any_byte()));
    }
  }

  // Each byte as one UTF-16 unit, either byte order, with or without a mark,
  // now and then with a stray surrogate or an odd last byte.
  void to_utf16(std::string& data) {
    const bool little = below(2) == 0;
    std::string out;
    const auto unit = [&](std::uint16_t u) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += little ? lo : hi;
      out += little ? hi : lo;
    };
    if (below(2) == 0) unit(0xFEFF);
    for (const char c : data) unit(static_cast<std::uint8_t>(c));
    if (below(4) == 0) out.insert(position(out) & ~std::size_t{1}, little ? "\x00\xD8" : "\xD8\x00", 2);
    if (below(8) == 0) out += 'x';
    data = std::move(out);
  }

  std::mt19937_64 rng_;
  const std::vector<std::string>& seeds_;
  std::string last_;
  std::size_t generation_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  std::uint64_t seed = std::random_device{}();
  fs::path artifacts = ".";
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) {
      seconds = std::stod(std::string(arg.substr(10)));
    } else if (arg.starts_with("--seed=")) {
      seed = std::stoull(std::string(arg.substr(7)));
    } else if (arg.starts_with("--artifacts=")) {
      artifacts = arg.substr(12);
    } else {
      paths.emplace_back(arg);
    }
  }
  const std::vector<std::string> seeds = load_inputs(paths);
  if (seeds.empty()) {
    std::fprintf(stderr, "usage: %s [--seconds=N] [--seed=N] [--artifacts=DIR] PATH...\n", argv[0]);
    return 2;
  }

  const std::string path = (artifacts / ("crash-seed-" + std::to_string(seed))).string();
  std::snprintf(current.path, sizeof current.path, "%s", path.c_str());
  for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, on_fatal_signal);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(save_current);
#endif

  for (const std::string& input : seeds) run(input);
  std::uint64_t runs = seeds.size();
  const auto started = std::chrono::steady_clock::now();
  const auto budget = std::chrono::duration<double>(seconds);
  Mutator mutator(seed, seeds);
  while (std::chrono::steady_clock::now() - started < budget) {
    for (int i = 0; i < 256; ++i) run(mutator.next());
    runs += 256;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%s: %llu runs in %.1f s from %zu inputs, seed %llu, no failure\n",
              fs::path(argv[0]).filename().c_str(), static_cast<unsigned long long>(runs), took.count(), seeds.size(),
              static_cast<unsigned long long>(seed));
  return 0;
}
