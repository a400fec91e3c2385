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

namespace {

namespace xml = zt::trelkit::trel25::xml;
namespace types = zt::trelkit::trel25::types;
namespace methods = zt::trelkit::trel25::methods;

constexpr const char* kStates[] = {"poweredOn", "poweredOff", "suspended"};
constexpr const char* kStatus[] = {"green", "yellow", "red", "gray"};

// One object content per VM: texts, integers, booleans, enumerations, a reference, a list of
// references and a nested record, each property value with its type attribute, as the server
// writes them.
std::string Answer(int objects) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      R"(<RetrievePropertiesExResponse xmlns="urn:trel25" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
      R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><returnval><token>)"
      "52b1c7a4-0f3e-4d1a-9b8e-6a7c2f1d0e93</token>";
  for (int i = 0; i < objects; ++i) {
    const int vm = 1000 + i;
    fmt::format_to(
        std::back_inserter(s),
        R"(<objects><obj type="VirtualMachine">vm-{0}</obj>)"
        R"(<propSet><name>name</name><val xsi:type="xsd:string">cp-node-{0}.cluster.example.com</val></propSet>)"
        R"(<propSet><name>config.uuid</name><val xsi:type="xsd:string">4210{0:04x}-6c1e-8a7b-42d3-0050569a{0:04x}</val></propSet>)"
        R"(<propSet><name>config.hardware.numCPU</name><val xsi:type="xsd:int">{1}</val></propSet>)"
        R"(<propSet><name>config.hardware.memoryMB</name><val xsi:type="xsd:int">{2}</val></propSet>)"
        R"(<propSet><name>summary.storage.committed</name><val xsi:type="xsd:long">{3}</val></propSet>)"
        R"(<propSet><name>config.template</name><val xsi:type="xsd:boolean">{4}</val></propSet>)"
        R"(<propSet><name>runtime.powerState</name><val xsi:type="VirtualMachinePowerState">{5}</val></propSet>)"
        R"(<propSet><name>overallStatus</name><val xsi:type="ManagedEntityStatus">{6}</val></propSet>)"
        R"(<propSet><name>resourcePool</name><val type="ResourcePool" xsi:type="ManagedObjectReference">resgroup-{7}</val></propSet>)"
        R"(<propSet><name>datastore</name><val xsi:type="ArrayOfManagedObjectReference">)"
        R"(<ManagedObjectReference type="Datastore">datastore-{8}</ManagedObjectReference>)"
        R"(<ManagedObjectReference type="Datastore">datastore-{9}</ManagedObjectReference></val></propSet>)"
        R"(<propSet><name>config.cpuAllocation</name><val xsi:type="ResourceAllocationInfo">)"
        "<reservation>{10}</reservation><expandableReservation>false</expandableReservation><limit>-1</limit>"
        "<shares><shares>{11}</shares><level>normal</level></shares><overheadLimit>0</overheadLimit></val>"
        "</propSet>"
        "</objects>",
        vm, 1 << (i % 4), 2048 << (i % 3), 21474836480LL + i * 4096LL, i % 17 == 0 ? "true" : "false",
        kStates[i % 3], kStatus[i % 4], 8 + i % 5, 11 + i % 7, 30 + i % 3, (i % 4) * 500, 1000 * (1 + i % 4));
  }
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
                  objs.back().FieldByName("PropSet")->Items().size() == 11 &&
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
