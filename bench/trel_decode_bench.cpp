// The record decoder of the SOAP codec on a large property-collector answer (a
// RetrievePropertiesExResponse of thousands of object contents with typed property values),
// beside the tokenizer alone and pugixml building its element tree from the same bytes; and the
// encoder writing the decoded answer beside pugixml writing its tree of the same document.
//
//   trel_decode_bench --benchmark_filter=Large    the several-MB answer
//   trel_decode_bench --benchmark_filter=Small    the same shape, 50 objects (for profiling)
//   trel_decode_bench --benchmark_filter=Encode   the writers
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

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

}  // namespace
