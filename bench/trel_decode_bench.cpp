// The record decoder of the SOAP codec on a large property-collector answer (a
// RetrievePropertiesExResponse of thousands of object contents with typed property values),
// beside the tokenizer alone and pugixml building its element tree from the same bytes; and the
// encoder writing the decoded answer beside pugixml writing its tree of the same document.
//
//   trel_decode_bench --benchmark_filter=Large    the several-MB answer
//   trel_decode_bench --benchmark_filter=Small    the same shape, 50 objects (for profiling)
//   trel_decode_bench --benchmark_filter=Encode   the writers
//   trel_decode_bench --benchmark_filter=Versus   the decoder and the encoder beside pugixml's parse
//                                                 and writer, timed in turns (A, B, A, B ...) in one
//                                                 run, with the allocations of one answer
//
// The Versus benchmarks time one decode (or encode) and one pugixml parse (or save) of the same
// answer in every iteration and report the medians and their ratio: "x_pugixml" is pugixml's
// time over ours (the fraction of pugixml's speed we reach), "x_pugixml/byte" the same per output
// byte for the writers. "allocs" counts the global operator new calls of one decode (or encode)
// with its release, "pugixml_allocs" those of pugixml on the same answer (its own allocation
// functions, counted the same way).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"
#include "vm_contents.h"

// ---- Allocation count ------------------------------------------------------------------------
// Every global operator new of this program counted (the library's containers and strings go
// through them).

namespace {
std::atomic<uint64_t> g_allocs{0};

void* countedNew(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  if (void* p = std::malloc(n)) return p;
  throw std::bad_alloc();
}
void* countedNewAligned(std::size_t n, std::align_val_t a) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  const auto al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
// pugixml's own allocation functions (it calls malloc, not operator new).
void* pugiAllocate(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n);
}
void pugiDeallocate(void* p) { std::free(p); }
}  // namespace

void* operator new(std::size_t n) { return countedNew(n); }
void* operator new[](std::size_t n) { return countedNew(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) { return countedNewAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedNewAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

namespace xml = zt::trelkit::trel25::xml;
namespace types = zt::trelkit::trel25::types;
namespace methods = zt::trelkit::trel25::methods;

// One object content per VM (vm_contents.h).
std::string Answer(int objects) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      R"(<RetrievePropertiesExResponse xmlns="urn:trel25" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
      R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><returnval><token>)"
      "52b1c7a4-0f3e-4d1a-9b8e-6a7c2f1d0e93</token>";
  for (int i = 0; i < objects; ++i) zt::bench::AppendVmContent(s, "objects", i);
  s += "</returnval></RetrievePropertiesExResponse>";
  return s;
}

const std::string& Large() {
  static const std::string doc = Answer(4000);
  return doc;
}
const std::string& Small() {
  static const std::string doc = Answer(50);
  return doc;
}

// The decode as the SOAP client makes it: type attributes through the registry's lookup, into
// the method's response record.
xml::Value DecodeAnswer(const std::string& doc) {
  xml::Decoder d(doc);
  d.TypeFunc = types::TypeFunc();
  xml::Value ref = xml::Value::NewPtr(methods::desc::RetrievePropertiesExResponse_ptr);
  if (auto st = d.Decode(ref); !st) {
    std::fprintf(stderr, "decode failed: %s\n", st.error().Message().c_str());
    std::abort();
  }
  return ref;
}

// The decoded answer holds every object with all its properties.
void Check(const std::string& doc, int objects) {
  const xml::Value ref = DecodeAnswer(doc);
  const xml::Value& result = *ref.Elem()->Field(0).Elem();
  const auto& objs = result.FieldByName("Objects")->Items();
  const bool ok = static_cast<int>(objs.size()) == objects &&
                  objs.back().FieldByName("PropSet")->Items().size() == zt::bench::kVmProperties &&
                  !objs.back().FieldByName("PropSet")->Items()[10].FieldByName("Val")->IsNil();
  if (!ok) {
    std::fprintf(stderr, "the decoded answer is incomplete\n");
    std::abort();
  }
}

void Decode(benchmark::State& state, const std::string& doc, int objects) {
  if (!::zt::trelkit::typereg::InitTypeRegistry()) std::abort();
  Check(doc, objects);
  for (auto _ : state) {
    xml::Value v = DecodeAnswer(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The tokenizer alone, with namespaces translated and nesting checked: the borrowed tokens that
// the record decoder reads (views), or the owned tokens of Token() (copies).
template <bool kOwned>
void Tokens(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    xml::Decoder d(doc);
    size_t n = 0;
    for (;;) {
      if constexpr (kOwned) {
        auto tok = d.Token();
        if (!tok) break;
      } else {
        auto tok = d.ViewToken();
        if (!tok) break;
      }
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void Pugi(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    pugi::xml_document tree;
    pugi::xml_parse_result r = tree.load_buffer(doc.data(), doc.size());
    if (!r) state.SkipWithError(r.description());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The encoder on the decoded answer (the simulator writes every reply so).
void Encode(benchmark::State& state, const std::string& doc) {
  if (!::zt::trelkit::typereg::InitTypeRegistry()) std::abort();
  const xml::Value answer = DecodeAnswer(doc);
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = xml::Marshal(answer);
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      break;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// pugixml writing its tree of the same document into a string, without indentation.
void PugiSave(benchmark::State& state, const std::string& doc) {
  pugi::xml_document tree;
  if (pugi::xml_parse_result r = tree.load_buffer(doc.data(), doc.size()); !r) {
    state.SkipWithError(r.description());
    return;
  }
  struct Sink final : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
  };
  size_t bytes = 0;
  for (auto _ : state) {
    Sink sink;
    tree.save(sink, "", pugi::format_raw);
    bytes = sink.out.size();
    benchmark::DoNotOptimize(sink.out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ---- In turns -------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The allocations of one call of fn (what it builds released inside it).
template <class Fn>
uint64_t allocsOf(Fn&& fn) {
  const uint64_t before = g_allocs.load(std::memory_order_relaxed);
  fn();
  return g_allocs.load(std::memory_order_relaxed) - before;
}

// Times ours() and theirs() in turns, once each per iteration; both return the bytes they wrote
// (0 for parsers). Reports the medians, their ratio, and per byte when bytes are written.
template <class Ours, class Theirs>
void InTurns(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  pugi::set_memory_management_functions(pugiAllocate, pugiDeallocate);
  // A warm-up pair, whose allocations are counted: caches of the first call are filled by then.
  ours();
  theirs();
  size_t our_bytes = 0, their_bytes = 0;
  const uint64_t our_allocs = allocsOf([&] { our_bytes = ours(); });
  const uint64_t their_allocs = allocsOf([&] { their_bytes = theirs(); });
  std::vector<double> a, b;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    a.push_back(seconds(t1 - t0));
    b.push_back(seconds(t2 - t1));
    state.SetIterationTime(seconds(t2 - t0));
  }
  const double ma = median(a), mb = median(b);
  state.counters["ours_ms"] = ma * 1e3;
  state.counters["pugixml_ms"] = mb * 1e3;
  state.counters["x_pugixml"] = mb / ma;
  state.counters["allocs"] = static_cast<double>(our_allocs);
  state.counters["pugixml_allocs"] = static_cast<double>(their_allocs);
  if (our_bytes > 0 && their_bytes > 0) {
    state.counters["bytes"] = static_cast<double>(our_bytes);
    state.counters["pugixml_bytes"] = static_cast<double>(their_bytes);
    state.counters["x_pugixml/byte"] = (static_cast<double>(our_bytes) / ma) / (static_cast<double>(their_bytes) / mb);
  }
}

// The decode of the answer beside pugixml's parse of it.
void DecodeVersus(benchmark::State& state, const std::string& doc, int objects) {
  if (!::zt::trelkit::typereg::InitTypeRegistry()) std::abort();
  Check(doc, objects);
  InTurns(
      state,
      [&] {
        xml::Value v = DecodeAnswer(doc);
        benchmark::DoNotOptimize(v);
        return size_t{0};
      },
      [&] {
        pugi::xml_document tree;
        if (!tree.load_buffer(doc.data(), doc.size())) std::abort();
        benchmark::DoNotOptimize(tree);
        return size_t{0};
      });
}

struct PugiSink final : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The encoder on the decoded answer beside pugixml writing its tree of the same document.
void EncodeVersus(benchmark::State& state, const std::string& doc) {
  if (!::zt::trelkit::typereg::InitTypeRegistry()) std::abort();
  const xml::Value answer = DecodeAnswer(doc);
  pugi::xml_document tree;
  if (!tree.load_buffer(doc.data(), doc.size())) std::abort();
  InTurns(
      state,
      [&] {
        auto out = xml::Marshal(answer);
        if (!out) std::abort();
        benchmark::DoNotOptimize(*out);
        return out->size();
      },
      [&] {
        PugiSink sink;
        tree.save(sink, "", pugi::format_raw);
        benchmark::DoNotOptimize(sink.out);
        return sink.out.size();
      });
}

void BM_DecodeVersusLarge(benchmark::State& state) {
  DecodeVersus(state, Large(), 4000);
}
void BM_DecodeVersusSmall(benchmark::State& state) {
  DecodeVersus(state, Small(), 50);
}
void BM_EncodeVersusLarge(benchmark::State& state) {
  EncodeVersus(state, Large());
}
void BM_EncodeVersusSmall(benchmark::State& state) {
  EncodeVersus(state, Small());
}

void BM_EncodeLarge(benchmark::State& state) {
  Encode(state, Large());
}
void BM_PugixmlSaveLarge(benchmark::State& state) {
  PugiSave(state, Large());
}

void BM_DecodeLarge(benchmark::State& state) {
  Decode(state, Large(), 4000);
}
void BM_TokensLarge(benchmark::State& state) {
  Tokens<false>(state, Large());
}
void BM_OwnedTokensLarge(benchmark::State& state) {
  Tokens<true>(state, Large());
}
void BM_PugixmlLarge(benchmark::State& state) {
  Pugi(state, Large());
}
void BM_DecodeSmall(benchmark::State& state) {
  Decode(state, Small(), 50);
}
void BM_TokensSmall(benchmark::State& state) {
  Tokens<false>(state, Small());
}
void BM_PugixmlSmall(benchmark::State& state) {
  Pugi(state, Small());
}

BENCHMARK(BM_DecodeLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokensLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnedTokensLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlSaveLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TokensSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PugixmlSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeVersusLarge)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVersusSmall)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeVersusLarge)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeVersusSmall)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
