// Replay-and-mutate driver for LLVMFuzzerTestOneInput entry points, built with g++.
//
//   <target> [--seconds N] [--runs N] [--seed S] [--max-len N] [--timeout N] [--artifact-prefix P]
//            <corpus folder or file>...
//
// 1. Every file of every folder (and every file named directly) is run once, in name order.
// 2. Then, for --seconds N (default 0) or until --runs N mutated inputs have run, inputs are drawn
//    from the pool (the seeds plus some earlier mutants), changed by one to four mutations (bit flips,
//    byte changes, inserts, deletes, chunk copies, splices with another input, interesting integers
//    such as varint markers and frame limits) and run.
// The random sequence depends only on the seed, which is printed first; `--seed S --runs N`
// replays a run exactly. Each input is handed over in a heap block of exactly its size, so the
// sanitizers see any read past its end. A crash is a sanitizer report or a signal: the input that
// caused it is written to <artifact-prefix>crash-<seed>-<run> before the process dies. An input that
// runs longer than --timeout seconds (default 20) is written as timeout-<seed>-<run> and aborts.
//
// There is no coverage feedback: the driver is meant for bounded CI runs over good seeds. Long,
// coverage-guided runs use AFL++ (tests/fuzz/CMakeLists.txt).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present when a sanitizer runtime is linked: called when the sanitizer ends the process.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

using Clock = std::chrono::steady_clock;
using Input = std::vector<std::uint8_t>;

struct Options {
  double seconds = 0;
  std::uint64_t runs = UINT64_MAX;
  std::uint64_t seed = 0;
  bool seed_given = false;
  std::size_t max_len = 4096;
  int timeout_seconds = 20;
  std::string artifact_prefix = "./";
  std::vector<std::filesystem::path> corpus;
};

// The input being run, for the crash and timeout paths. These are the driver's only globals: the
// death callback and signal handlers take no arguments.
struct Current {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t seed = 0;
  std::uint64_t run = 0;
  std::string prefix;
  std::atomic<std::int64_t> started_ns{0};  // 0 while no input runs
};
Current g_current;

void write_artifact(const char* kind) {
  if (g_current.data == nullptr && g_current.size != 0) return;
  char name[512];
  std::snprintf(name, sizeof name, "%s%s-%llu-%llu", g_current.prefix.c_str(), kind,
                static_cast<unsigned long long>(g_current.seed), static_cast<unsigned long long>(g_current.run));
  // Not async-signal-safe in theory; on a crash path in a test tool, writing the input matters more.
  if (std::FILE* f = std::fopen(name, "wb")) {
    if (g_current.size != 0) std::fwrite(g_current.data, 1, g_current.size, f);
    std::fclose(f);
    std::fprintf(stderr, "vexa_fuzz_driver: input of %zu bytes written to %s\n", g_current.size, name);
  }
}

void on_sanitizer_death() { write_artifact("crash"); }

void on_signal(int sig) {
  write_artifact("crash");
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run_one(const Input& input, std::uint64_t run) {
  // An exactly sized block, so that a read one past the end is caught.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
  if (!input.empty()) std::memcpy(block.get(), input.data(), input.size());
  g_current.data = block.get();
  g_current.size = input.size();
  g_current.run = run;
  g_current.started_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : block.get(), input.size());
  g_current.started_ns.store(0, std::memory_order_release);
  g_current.data = nullptr;
  g_current.size = 0;
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexa_fuzz_driver: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--seconds") {
      const char* v = value("--seconds");
      if (!v) return false;
      o.seconds = std::strtod(v, nullptr);
    } else if (arg == "--runs") {
      const char* v = value("--runs");
      if (!v) return false;
      o.runs = std::strtoull(v, nullptr, 10);
    } else if (arg == "--seed") {
      const char* v = value("--seed");
      if (!v) return false;
      o.seed = std::strtoull(v, nullptr, 10);
      o.seed_given = true;
    } else if (arg == "--max-len") {
      const char* v = value("--max-len");
      if (!v) return false;
      o.max_len = std::max<std::size_t>(1, std::strtoull(v, nullptr, 10));
    } else if (arg == "--timeout") {
      const char* v = value("--timeout");
      if (!v) return false;
      o.timeout_seconds = std::max(1, std::atoi(v));
    } else if (arg == "--artifact-prefix") {
      const char* v = value("--artifact-prefix");
      if (!v) return false;
      o.artifact_prefix = v;
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "vexa_fuzz_driver: unknown option %s\n", argv[i]);
      return false;
    } else {
      o.corpus.emplace_back(argv[i]);
    }
  }
  return true;
}

std::vector<std::filesystem::path> corpus_files(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> files;
  for (const auto& root : roots) {
    std::error_code ec;
    if (std::filesystem::is_directory(root, ec)) {
      std::vector<std::filesystem::path> in_dir;
      for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.is_regular_file()) in_dir.push_back(entry.path());
      }
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else if (std::filesystem::is_regular_file(root, ec)) {
      files.push_back(root);
    } else {
      std::fprintf(stderr, "vexa_fuzz_driver: no corpus at %s\n", root.c_str());
    }
  }
  return files;
}

Input read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Integers that sit on the codec's and the frame transport's boundaries.
constexpr std::array<std::uint64_t, 22> kInteresting = {0,          1,
                                                        2,          0x7F,
                                                        0x80,       0xFA,
                                                        0xFB,       0xFC,
                                                        0xFD,       0xFE,
                                                        0xFF,       0x100,
                                                        0xFFFF,     0x10000,
                                                        0x10001,    0x100000,
                                                        0x100001,   0x7FFFFFFF,
                                                        0xFFFFFFFF, 0x100000000,
                                                        0x10000000, 0xFFFFFFFFFFFFFFFF};

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  Input mutate(const std::vector<Input>& pool) {
    Input data = pool.empty() ? Input{} : pool[below(pool.size())];
    const std::size_t count = 1 + below(4);
    for (std::size_t i = 0; i < count; ++i) mutate_once(data, pool);
    if (data.size() > max_len_) data.resize(max_len_);
    return data;
  }

 private:
  void mutate_once(Input& d, const std::vector<Input>& pool) {
    switch (below(9)) {
      case 0:  // flip one bit
        if (!d.empty()) d[below(d.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // set one byte
        if (!d.empty()) d[below(d.size())] = static_cast<std::uint8_t>(rng_());
        break;
      case 2:  // nudge one byte
        if (!d.empty()) d[below(d.size())] += static_cast<std::uint8_t>(below(9)) - 4;
        break;
      case 3: {  // insert random bytes
        const std::size_t n = 1 + below(8);
        const std::size_t at = below(d.size() + 1);
        Input bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_());
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
      }
      case 4: {  // erase bytes
        if (d.empty()) break;
        const std::size_t at = below(d.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(d.size() - at, 16));
        d.erase(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5:
      case 6: {  // an interesting integer, little- or big-endian, 1 to 8 bytes wide, over or into
        const std::uint64_t v = kInteresting[below(kInteresting.size())];
        const std::size_t width = std::array<std::size_t, 4>{1, 2, 4, 8}[below(4)];
        const bool big_endian = below(2) == 0;
        Input bytes(width);
        for (std::size_t i = 0; i < width; ++i) {
          const auto b = static_cast<std::uint8_t>(v >> (8 * i));
          bytes[big_endian ? width - 1 - i : i] = b;
        }
        const std::size_t at = below(d.size() + 1);
        if (below(2) == 0 || at + width > d.size()) {
          d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        } else {
          std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      }
      case 7: {  // copy a chunk of the input to another place
        if (d.empty()) break;
        const std::size_t from = below(d.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(d.size() - from, 64));
        Input chunk(d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(from + n));
        const std::size_t at = below(d.size() + 1);
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        break;
      }
      case 8: {  // splice: a prefix of this input and a suffix of another
        if (pool.empty()) break;
        const Input& other = pool[below(pool.size())];
        const std::size_t keep = below(d.size() + 1);
        const std::size_t from = below(other.size() + 1);
        d.resize(keep);
        d.insert(d.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
};

}  // namespace

// Sanitizer settings of every fuzz target (ASAN_OPTIONS in the environment still wins): a single
// allocation above 300 MiB (more than the largest decode budget, 256 MiB) is a finding, not an
// out-of-memory kill.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=300:allocator_may_return_null=0"; }

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;
  if (!options.seed_given)
    options.seed = std::random_device{}() ^ static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());

  g_current.seed = options.seed;
  g_current.prefix = options.artifact_prefix;
  if (__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(on_sanitizer_death);
  } else {
    // Without a sanitizer the signal itself is the crash. (With one, its own handlers report first.)
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_signal);
  }
  std::signal(SIGABRT, on_signal);

  // The watchdog wakes every 100 ms, and at once when the runs are over, so that a single-input
  // run (afl-fuzz feeding one file per process) does not wait out its sleep before exiting.
  std::mutex finished_mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::thread watchdog([&] {
    const std::int64_t limit_ns = std::int64_t{options.timeout_seconds} * 1'000'000'000;
    std::unique_lock lock(finished_mutex);
    while (!finished_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) {
      const std::int64_t started = g_current.started_ns.load(std::memory_order_acquire);
      if (started != 0 && Clock::now().time_since_epoch().count() - started > limit_ns) {
        std::fprintf(stderr, "vexa_fuzz_driver: input %llu ran longer than %d s\n",
                     static_cast<unsigned long long>(g_current.run), options.timeout_seconds);
        write_artifact("timeout");
        std::_Exit(3);
      }
    }
  });

  const auto files = corpus_files(options.corpus);
  std::printf("vexa_fuzz_driver: seed=%llu corpus_files=%zu seconds=%g max_len=%zu\n",
              static_cast<unsigned long long>(options.seed), files.size(), options.seconds, options.max_len);
  std::fflush(stdout);

  std::vector<Input> pool;
  std::uint64_t run = 0;
  for (const auto& file : files) {
    Input input = read_file(file);
    run_one(input, run++);
    pool.push_back(std::move(input));
  }
  std::printf("vexa_fuzz_driver: replayed %zu corpus files\n", files.size());

  Mutator mutator(options.seed, options.max_len);
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  constexpr std::size_t kPoolLimit = 4096;
  std::uint64_t mutated = 0;
  // --runs without --seconds runs exactly that many inputs, however long they take.
  const bool timed = options.seconds > 0 || options.runs == UINT64_MAX;
  while (mutated < options.runs && (!timed || Clock::now() < deadline)) {
    Input input = mutator.mutate(pool);
    run_one(input, run++);
    ++mutated;
    // Keep some mutants so that later runs stack mutations deeper than four.
    if (mutator.below(16) == 0) {
      if (pool.size() < kPoolLimit) {
        pool.push_back(std::move(input));
      } else if (pool.size() > files.size()) {
        pool[files.size() + mutator.below(pool.size() - files.size())] = std::move(input);
      }
    }
  }
  {
    const std::lock_guard lock(finished_mutex);
    finished = true;
  }
  finished_cv.notify_one();
  watchdog.join();
  std::printf("vexa_fuzz_driver: %llu mutated inputs in %.1f s, no crash\n", static_cast<unsigned long long>(mutated),
              std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}
