// Loading the 10,000 VirtualMachine contents of one RetrievePropertiesResponse into mirror
// records (mo::LoadObjectContent), beside the decode of the same answer into its response record,
// and both together as a retrieval pays them. Rates are in objects per second.
//
//   mo_load_bench --benchmark_filter=Load     the loader alone, on the decoded answer
//   mo_load_bench --benchmark_filter=Decode   the decoder alone
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace {

namespace xml = zt::trelkit::trel25::xml;
namespace types = zt::trelkit::trel25::types;
namespace methods = zt::trelkit::trel25::methods;
namespace mo = zt::trelkit::trel25::mo;

constexpr int kObjects = 10000;
constexpr const char* kStates[] = {"poweredOn", "poweredOff", "suspended"};
constexpr const char* kStatus[] = {"green", "yellow", "red", "gray"};

// One content per VM with the properties a monitor reads: texts, numbers, booleans,
// enumerations, references, a list of references, a nested record and a property path that
// goes three levels down.
std::string Answer(int objects) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      R"(<RetrievePropertiesResponse xmlns="urn:trel25" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
      R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";
  for (int i = 0; i < objects; ++i) {
    const int vm = 1000 + i;
    fmt::format_to(
        std::back_inserter(s),
        R"(<returnval><obj type="VirtualMachine">vm-{0}</obj>)"
        R"(<propSet><name>name</name><val xsi:type="xsd:string">cp-node-{0}.cluster.example.com</val></propSet>)"
        R"(<propSet><name>config.uuid</name><val xsi:type="xsd:string">4210{0:04x}-6c1e-8a7b-42d3-0050569a{0:04x}</val></propSet>)"
        R"(<propSet><name>config.hardware.numCPU</name><val xsi:type="xsd:int">{1}</val></propSet>)"
        R"(<propSet><name>config.hardware.memoryMB</name><val xsi:type="xsd:int">{2}</val></propSet>)"
        R"(<propSet><name>summary.storage.committed</name><val xsi:type="xsd:long">{3}</val></propSet>)"
        R"(<propSet><name>config.template</name><val xsi:type="xsd:boolean">{4}</val></propSet>)"
        R"(<propSet><name>runtime.powerState</name><val xsi:type="VirtualMachinePowerState">{5}</val></propSet>)"
        R"(<propSet><name>overallStatus</name><val xsi:type="ManagedEntityStatus">{6}</val></propSet>)"
        R"(<propSet><name>resourcePool</name><val type="ResourcePool" xsi:type="ManagedObjectReference">resgroup-{7}</val></propSet>)"
        R"(<propSet><name>parent</name><val type="Folder" xsi:type="ManagedObjectReference">group-v{7}</val></propSet>)"
        R"(<propSet><name>datastore</name><val xsi:type="ArrayOfManagedObjectReference">)"
        R"(<ManagedObjectReference type="Datastore">datastore-{8}</ManagedObjectReference>)"
        R"(<ManagedObjectReference type="Datastore">datastore-{9}</ManagedObjectReference></val></propSet>)"
        R"(<propSet><name>config.cpuAllocation</name><val xsi:type="ResourceAllocationInfo">)"
        "<reservation>{10}</reservation><expandableReservation>false</expandableReservation><limit>-1</limit>"
        "<shares><shares>{11}</shares><level>normal</level></shares><overheadLimit>0</overheadLimit></val>"
        "</propSet>"
        "</returnval>",
        vm, 1 << (i % 4), 2048 << (i % 3), 21474836480LL + i * 4096LL, i % 17 == 0 ? "true" : "false",
        kStates[i % 3], kStatus[i % 4], 8 + i % 5, 11 + i % 7, 30 + i % 3, (i % 4) * 500, 1000 * (1 + i % 4));
  }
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
  for (auto _ : state) {
    xml::Value answer = DecodeAnswer(Doc());
    std::vector<xml::Value> vms = Load(answer);
    benchmark::DoNotOptimize(vms);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

}  // namespace

BENCHMARK(BM_DecodeAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMirrorRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndLoad)->Unit(benchmark::kMillisecond);
