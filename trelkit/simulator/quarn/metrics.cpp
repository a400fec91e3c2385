#include "trelkit/simulator/quarn/metrics.h"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

namespace zt::trelkit::simulator::quarn {

namespace {

constexpr int32_t kGroup = 65536;

// Counter ids of groups: {group, {index ranges}}.
std::vector<int32_t> grouped(
    std::initializer_list<std::pair<int32_t, std::initializer_list<std::pair<int32_t, int32_t>>>> groups) {
  std::vector<int32_t> out;
  for (const auto& [group, ranges] : groups) {
    for (int32_t index : corx::Ids(ranges)) out.push_back(group * kGroup + index);
  }
  return out;
}

std::set<int32_t> groupedSet(
    std::initializer_list<std::pair<int32_t, std::initializer_list<std::pair<int32_t, int32_t>>>> groups) {
  std::vector<int32_t> ids = grouped(groups);
  return {ids.begin(), ids.end()};
}

// Samples given for the start of a series.
void begins(SeriesMap& m, int32_t id, std::initializer_list<int64_t> head) {
  std::vector<int64_t>& s = m.at(id);
  size_t i = 0;
  for (int64_t v : head) s[i++] = v;
}

SeriesMap vmSeries() {
  std::vector<int32_t> ids = grouped({
      {0, {{1, 1}, {5, 5}, {9, 14}, {24, 32}}},
      {1, {{1, 1},   {5, 5},   {9, 9},   {13, 13}, {17, 17}, {46, 46}, {50, 50}, {55, 55}, {59, 59}, {63, 63},
           {67, 67}, {71, 71}, {75, 75}, {82, 88}, {90, 93}, {96, 99}}},
      {2, {{1, 1}, {6, 7}, {23, 23}}},
      {3, {{1, 1}, {4, 15}, {19, 20}}},
      {4, {{0, 1}, {26, 26}}},
      {5, {{0, 16}}},
      {9, {{2, 3}}},
      {10, {{19, 19}}},
      {11, {{0, 0}, {2, 2}}},
  });
  const std::set<int32_t> zeros = {9,      14,     28,     65549,  65553,  65582,  65591,  65595,
                                   65599,  65603,  65607,  65618,  65619,  65621,  65622,  65623,
                                   65626,  65627,  65628,  65632,  65633,  65635,  196616, 196617,
                                   196621, 196623, 327690, 327692, 327694, 655379, 720896, 720898};
  const std::set<int32_t> constants = {24, 25, 4 * kGroup + 0, 4 * kGroup + 1, 4 * kGroup + 26, 9 * kGroup + 2,
                                       9 * kGroup + 3};
  SeriesMap m = corx::Synthesize(10, ids, 100, {}, zeros, constants);
  begins(m, 2 * kGroup + 6, {105, 91, 90, 120, 103, 65, 84, 486, 377, 483});
  return m;
}

SeriesMap hostSeries() {
  std::vector<int32_t> ids = grouped({
      {0, {{1, 1}, {5, 5}, {8, 8}, {10, 14}, {16, 16}, {20, 20}, {23, 24}, {26, 27}, {32, 32}}},
      {1, {{1, 1},   {5, 5},   {9, 9},   {13, 13}, {17, 17}, {21, 21}, {25, 25},   {33, 33},   {37, 37},
           {41, 41}, {44, 44}, {46, 46}, {50, 50}, {53, 53}, {63, 63}, {67, 67},   {75, 75},   {79, 79},
           {82, 87}, {89, 89}, {92, 92}, {94, 94}, {96, 97}, {99, 99}, {103, 103}, {107, 107}, {110, 115}}},
      {2, {{1, 1}, {6, 7}, {23, 23}}},
      {3, {{1, 1}, {4, 18}}},
      {4, {{0, 0}}},
      {5, {{0, 16}}},
      {7, {{7, 7}}},
      {8, {{7, 7}}},
      {10, {{19, 19}}},
      {11, {{0, 2}}},
      {12, {{0, 2}}},
  });
  const std::set<int32_t> zeros = groupedSet({{3, {{4, 18}}}, {5, {{0, 16}}}, {11, {{0, 2}}}, {12, {{0, 1}}}});
  const std::set<int32_t> constants = groupedSet({{0, {{1, 1}, {5, 5}, {8, 8}, {10, 14}, {16, 16}, {20, 20}, {23, 23}}}});
  SeriesMap m = corx::Synthesize(11, ids, 100, {}, zeros, constants);
  // A counter of bytes that climbs to 2^45, the largest sample of all.
  std::vector<int64_t>& big = m.at(kGroup + 113);
  for (size_t k = 0; k < big.size(); ++k) big[k] = (int64_t{1} << 45) - static_cast<int64_t>(big.size() - 1 - k) * 4096;
  return m;
}

SeriesMap resourcePoolSeries() {
  std::vector<int32_t> ids = grouped({{0, {{5, 5}}}, {1, {{5, 5}, {9, 9}, {13, 13}, {17, 17}, {46, 46}, {50, 50}, {55, 55}}}});
  SeriesMap m = corx::Synthesize(12, ids, 100, {}, {65549, 65553, 65582, 65591}, {5});
  begins(m, 65586, {100088, 100088, 100088, 100120, 100136, 100136});
  return m;
}

}  // namespace

const SeriesMap& VmMetricData() {
  static const SeriesMap m = vmSeries();
  return m;
}

const SeriesMap& HostMetricData() {
  static const SeriesMap m = hostSeries();
  return m;
}

const SeriesMap& ResourcePoolMetricData() {
  static const SeriesMap m = resourcePoolSeries();
  return m;
}

const TypeMap& MetricData() {
  static const TypeMap m = {{"VirtualMachine", &VmMetricData()},
                            {"HostSystem", &HostMetricData()},
                            {"ResourcePool", &ResourcePoolMetricData()}};
  return m;
}

}  // namespace zt::trelkit::simulator::quarn
