// The object content of one VM as a property-collector answer carries it (the benchmarks of the
// decoder and of the mirror loader read the same answers): texts, integers, booleans,
// enumerations, a reference, a list of references and a nested record, each property value with
// its type attribute, as the server writes them.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zt::bench {

// The number of properties of each VM content.
inline constexpr int kVmProperties = 11;

// Appends <element><obj .../><propSet>...</propSet>...</element> of the i-th VM (vm-1000 + i).
inline void AppendVmContent(std::string& s, std::string_view element, int i) {
  static constexpr const char* kStates[] = {"poweredOn", "poweredOff", "suspended"};
  static constexpr const char* kStatus[] = {"green", "yellow", "red", "gray"};
  const int vm = 1000 + i;
  fmt::format_to(
      std::back_inserter(s),
      R"(<{12}><obj type="VirtualMachine">vm-{0}</obj>)"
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
      "</{12}>",
      vm, 1 << (i % 4), 2048 << (i % 3), 21474836480LL + i * 4096LL, i % 17 == 0 ? "true" : "false", kStates[i % 3],
      kStatus[i % 4], 8 + i % 5, 11 + i % 7, 30 + i % 3, (i % 4) * 500, 1000 * (1 + i % 4), element);
}

}  // namespace zt::bench
