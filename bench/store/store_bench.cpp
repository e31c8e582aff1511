// Costs of the key-value store's everyday operations on a real file. Inserts commit durably
// (journal, file and folder synced), so BM_Store_Insert measures the disk's sync latency;
// batches are how bulk writes stay cheap.

#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "libs/runtime/store.h"

namespace {

using vexa::store::Batch;
using vexa::store::Database;

class TempDatabase {
 public:
  TempDatabase() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vexa-store-bench-" + std::to_string(rd()));
    db_ = Database::open(dir_ / "bench.db").value();
  }
  ~TempDatabase() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Database& db() { return *db_; }

  // `count` keys "key:<n>" with 100-byte values, written in one batch.
  void fill(int count) {
    Batch batch;
    for (int i = 0; i < count; ++i)
      batch.insert(db_->default_tree(), "key:" + std::to_string(i), std::string(100, 'v'));
    (void)db_->apply(batch).value();
  }

 private:
  std::filesystem::path dir_;
  std::optional<Database> db_;
};

void BM_Store_Insert(benchmark::State& state) {
  TempDatabase t;
  auto tree = t.db().default_tree();
  const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
  int i = 0;
  for (auto _ : state) (void)tree.insert("key:" + std::to_string(i++ % 1000), value).value();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Store_Insert)->Arg(16)->Arg(4096);

void BM_Store_BatchInsert(benchmark::State& state) {
  TempDatabase t;
  auto tree = t.db().default_tree();
  const std::string value(100, 'v');
  for (auto _ : state) {
    Batch batch;
    for (int i = 0; i < state.range(0); ++i) batch.insert(tree, "key:" + std::to_string(i), value);
    (void)t.db().apply(batch).value();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Store_BatchInsert)->Arg(100)->Arg(1000);

void BM_Store_Get(benchmark::State& state) {
  TempDatabase t;
  t.fill(static_cast<int>(state.range(0)));
  auto tree = t.db().default_tree();
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(state.range(0)) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(tree.get("key:" + std::to_string(pick(rng))).value());
}
BENCHMARK(BM_Store_Get)->Arg(100)->Arg(10000);

// Keys "key:1", "key:10".."key:19", "key:100".."key:199", ... share the prefix "key:1".
void BM_Store_PrefixWalk(benchmark::State& state) {
  TempDatabase t;
  t.fill(static_cast<int>(state.range(0)));
  auto tree = t.db().default_tree();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto walked = tree.scan_prefix("key:1").value();
    entries = walked.size();
    benchmark::DoNotOptimize(walked);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
}
BENCHMARK(BM_Store_PrefixWalk)->Arg(1000)->Arg(10000);

}  // namespace
