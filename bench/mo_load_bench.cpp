// Loading the 10,000 VirtualMachine contents of one RetrievePropertiesResponse into mirror
// records (mo::LoadObjectContent), beside the decode of the same answer into its response record,
// and both together as a retrieval pays them. Rates are in objects per second.
//
//   mo_load_bench --benchmark_filter=Load     the loader alone, on the decoded answer
//   mo_load_bench --benchmark_filter=Decode   the decoder alone
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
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
namespace mo = zt::trelkit::trel25::mo;

constexpr int kObjects = 10000;
// One content per VM (vm_contents.h).
std::string Answer(int objects) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      R"(<RetrievePropertiesResponse xmlns="urn:trel25" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
      R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
  for (int i = 0; i < objects; ++i) zt::bench::AppendVmContent(s, "returnval", i);
  s += "</RetrievePropertiesResponse>";
  return s;
}

const std::string& Doc() {
  static const std::string doc = Answer(kObjects);
  return doc;
}

void Init() {
  if (!::zt::trelkit::typereg::InitTypeRegistry()) std::abort();
}

// The decode as the SOAP client makes it: type attributes through the registry's lookup, into
// the method's response record.
xml::Value DecodeAnswer(const std::string& doc) {
  xml::Decoder d(doc);
  d.TypeFunc = types::TypeFunc();
  xml::Value ref = xml::Value::NewPtr(methods::desc::RetrievePropertiesResponse_ptr);
  if (auto st = d.Decode(ref); !st) {
    std::fprintf(stderr, "decode failed: %s\n", st.error().Message().c_str());
    std::abort();
  }
  return ref;
}

const std::vector<xml::Value>& Contents(const xml::Value& answer) {
  return answer.Elem()->FieldByName("Returnval")->Items();
}

std::vector<xml::Value> Load(const xml::Value& answer) {
  std::vector<xml::Value> vms;
  vms.reserve(kObjects);
  if (auto st = mo::LoadObjectContent(Contents(answer), mo::Destination::List(vms, &mo::desc::VirtualMachine)); !st) {
    std::fprintf(stderr, "load failed: %s\n", st.error().Message().c_str());
    std::abort();
  }
  return vms;
}

// Every record is there with its deepest property set.
void Check(const std::vector<xml::Value>& vms) {
  auto ti = mo::TypeInfoForType("VirtualMachine");
  const xml::Value* shares = ti ? mo::FieldAt(vms.back(), *(*ti)->Lookup("config.cpuAllocation")) : nullptr;
  if (static_cast<int>(vms.size()) != kObjects || shares == nullptr || shares->IsNil()) {
    std::fprintf(stderr, "the loaded records are incomplete\n");
    std::abort();
  }
}

void BM_DecodeAnswer(benchmark::State& state) {
  Init();
  (void)Doc();
  for (auto _ : state) {
    xml::Value v = DecodeAnswer(Doc());
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Doc().size()));
}

void BM_LoadMirrorRecords(benchmark::State& state) {
  Init();
  const xml::Value answer = DecodeAnswer(Doc());
  Check(Load(answer));
  for (auto _ : state) {
    std::vector<xml::Value> vms = Load(answer);
    benchmark::DoNotOptimize(vms);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_DecodeAndLoad(benchmark::State& state) {
  Init();
  (void)Doc();
  for (auto _ : state) {
    xml::Value answer = DecodeAnswer(Doc());
    std::vector<xml::Value> vms = Load(answer);
    benchmark::DoNotOptimize(vms);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// The empty record that every load starts from.
void BM_ZeroRecord(benchmark::State& state) {
  Init();
  for (auto _ : state) {
    xml::Value v = xml::Value::Zero(mo::desc::VirtualMachine);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ZeroRecord);
BENCHMARK(BM_DecodeAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMirrorRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndLoad)->Unit(benchmark::kMillisecond);
