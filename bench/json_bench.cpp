// The exact JSON reader and writer against nlohmann's parse and dump on one mid-sized document.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.h"

namespace {

namespace json = zt::platform::json;

// About 60 KB: an array of records with names, numbers of every kind, nested objects and text.
const std::string& Document() {
  static const std::string doc = [] {
    std::string s = "[";
    for (int i = 0; i < 300; ++i) {
      if (i > 0) s += ',';
      s += fmt::format(
          R"({{"name":"object-{}","id":{},"ratio":{},"big":{},"enabled":{},"tags":["a","b\u00e9","c"],)"
          R"("spec":{{"cpu":{},"memory":"{}Mi","notes":"line one\nline two <b>&</b> \"quoted\""}},"empty":null}})",
          i, 1000000 + i, i / 7.0, 9007199254740993LL + i, i % 2 == 0 ? "true" : "false", i % 16, 256 * i);
    }
    s += "]";
    return s;
  }();
  return doc;
}

void BM_ParseExact(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto v = json::Parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseExact);

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseNlohmann);

void BM_EncodeExact(benchmark::State& state) {
  const json::Value v = *json::Parse(Document());
  for (auto _ : state) {
    std::string s = json::Encode(v);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EncodeExact);

void BM_EncodeExactFromNlohmann(benchmark::State& state) {
  const nlohmann::json j = nlohmann::json::parse(Document());
  for (auto _ : state) {
    auto s = json::Encode(j);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EncodeExactFromNlohmann);

void BM_DumpNlohmann(benchmark::State& state) {
  const nlohmann::json j = nlohmann::json::parse(Document());
  for (auto _ : state) {
    std::string s = j.dump();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DumpNlohmann);

void BM_FormatDouble(benchmark::State& state) {
  double d = 0.1;
  std::string out;
  for (auto _ : state) {
    out.clear();
    (void)json::AppendDouble(out, d);
    d = d * 1.37 + 1e-9;
    if (d > 1e30) d = 0.1;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatDouble);

}  // namespace
