#include "trelkit/simulator/corx/corx.h"

#include <cstddef>

namespace zt::trelkit::simulator::corx {

namespace {

// A recorded-looking series of n samples for a counter: a level of its own with a slow swing and
// a little jitter, never negative. Deterministic, so every run replays the same values.
std::vector<int64_t> varying(int32_t id, int salt, size_t n) {
  uint64_t h = (static_cast<uint64_t>(id) * 2654435761u) ^ (static_cast<uint64_t>(salt) * 40503u);
  int64_t level = 20 + static_cast<int64_t>(h % 4000);
  int64_t swing = level / 4 + 1;
  std::vector<int64_t> out(n);
  uint64_t x = h | 1;
  for (size_t k = 0; k < n; ++k) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    int64_t jitter = static_cast<int64_t>((x >> 33) % static_cast<uint64_t>(swing)) - swing / 2;
    int64_t wave = static_cast<int64_t>((k * 7) % 40) * swing / 40;
    int64_t v = level + wave + jitter;
    out[k] = v < 0 ? 0 : v;
  }
  return out;
}

// One type's series: every id of list, of length n unless lengths says otherwise; the last
// `zeros` ids zero throughout, the `constants` ids before them each one repeated value.
SeriesMap build(int salt, const std::vector<int32_t>& list, size_t n, const std::map<int32_t, size_t>& lengths,
                size_t zeros, size_t constants) {
  std::set<int32_t> zero(list.end() - static_cast<std::ptrdiff_t>(zeros), list.end());
  std::set<int32_t> constant(list.end() - static_cast<std::ptrdiff_t>(zeros + constants),
                             list.end() - static_cast<std::ptrdiff_t>(zeros));
  return Synthesize(salt, list, n, lengths, zero, constant);
}

SeriesMap datastoreSeries() {
  SeriesMap m;
  m[180] = varying(180, 5, 98);
  for (int32_t id : {181, 187}) {
    std::vector<int64_t> s = varying(id, 5, 98);
    s[95] = s[96] = s[97] = 0;
    m[id] = std::move(s);
  }
  std::vector<int64_t> used(16), other(16), free(16);
  for (int64_t k = 0; k < 16; ++k) {
    used[k] = 174225912 + 20120 * k / 15;
    other[k] = 3536110027 + (k * 7919) % 2001 - 1000;
    free[k] = 52428800 - 1024 * k;
  }
  m[281] = m[287] = used;
  m[282] = m[286] = other;
  m[283] = free;
  m[288] = varying(288, 5, 16);
  return m;
}

SeriesMap datacenterSeries() {
  SeriesMap m;
  const std::map<int32_t, int64_t> constant = {{256, 1383}, {257, 833}, {258, 3},  {259, 6},  {260, 1},
                                               {262, 41},   {263, 2},   {264, 12}, {265, 57}, {266, 19},
                                               {267, 4},    {270, 9},   {271, 26}, {273, 7},  {274, 3}};
  for (int32_t id = 256; id <= 275; ++id) {
    auto c = constant.find(id);
    m[id] = std::vector<int64_t>(100, c == constant.end() ? 0 : c->second);
  }
  return m;
}

}  // namespace

std::vector<int32_t> Ids(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
  std::vector<int32_t> out;
  for (auto [a, b] : ranges) {
    for (int32_t i = a; i <= b; ++i) out.push_back(i);
  }
  return out;
}

SeriesMap Synthesize(int salt, const std::vector<int32_t>& list, size_t n, const std::map<int32_t, size_t>& lengths,
                     const std::set<int32_t>& zeros, const std::set<int32_t>& constants) {
  SeriesMap m;
  for (int32_t id : list) {
    auto l = lengths.find(id);
    size_t len = l == lengths.end() ? n : l->second;
    if (zeros.contains(id)) {
      m[id] = std::vector<int64_t>(len, 0);
    } else if (constants.contains(id)) {
      m[id] = std::vector<int64_t>(len, 1 + static_cast<int64_t>((static_cast<uint64_t>(id) * 131u) % 2000));
    } else {
      m[id] = varying(id, salt, len);
    }
  }
  return m;
}

const SeriesMap& VmMetricData() {
  static const SeriesMap m =
      build(0,
            Ids({{2, 2},     {6, 6},     {10, 14},   {24, 24},   {29, 29},   {33, 33},   {37, 37},   {41, 41},
                 {70, 70},   {74, 74},   {85, 86},   {90, 90},   {94, 94},   {98, 98},   {102, 102}, {105, 107},
                 {125, 125}, {130, 131}, {133, 133}, {143, 143}, {146, 149}, {155, 155}, {157, 157}, {159, 159},
                 {173, 174}, {184, 184}, {348, 348}, {386, 386}, {396, 404}, {406, 406}, {410, 410}, {417, 418},
                 {420, 423}, {426, 429}, {460, 467}, {471, 473}, {498, 498}, {501, 516}}),
            100, {}, 32, 7);
  return m;
}

const SeriesMap& HostMetricData() {
  static const SeriesMap m =
      build(1,
            Ids({{2, 2},     {6, 6},     {9, 9},     {11, 14},   {24, 24},   {27, 27},   {29, 29},   {33, 33},
                 {37, 37},   {41, 41},   {45, 45},   {49, 49},   {57, 57},   {61, 61},   {65, 65},   {68, 68},
                 {85, 86},   {90, 90},   {98, 98},   {102, 102}, {105, 107}, {125, 125}, {130, 131}, {133, 133},
                 {143, 143}, {146, 149}, {155, 155}, {157, 159}, {168, 168}, {184, 184}, {193, 193}, {348, 348},
                 {386, 386}, {388, 388}, {392, 392}, {395, 396}, {398, 399}, {404, 404}, {406, 406}, {410, 410},
                 {414, 414}, {417, 417}, {419, 419}, {422, 422}, {424, 424}, {426, 427}, {429, 429}, {433, 433},
                 {437, 437}, {440, 445}, {460, 470}, {501, 516}, {538, 540}}),
            100, {}, 33, 12);
  return m;
}

const SeriesMap& ResourcePoolMetricData() {
  static const SeriesMap m =
      build(2,
            Ids({{6, 8},     {16, 20},   {22, 22},   {29, 31},   {33, 35},   {37, 39},   {41, 43},   {70, 72},
                 {90, 92},   {98, 100},  {102, 109}, {111, 112}, {138, 139}, {152, 153}, {157, 157}, {159, 159}}),
            100, {{6, 93}, {29, 93}, {33, 93}, {37, 93}, {70, 93}, {90, 93}, {98, 93}}, 14, 0);
  return m;
}

const SeriesMap& ClusterMetricData() {
  static const SeriesMap m =
      build(3,
            Ids({{2, 4},     {6, 9},     {15, 15},   {17, 22},   {24, 27},   {29, 31},   {33, 35},   {37, 39},
                 {41, 43},   {49, 51},   {90, 92},   {98, 100},  {102, 112}, {138, 139}, {150, 153}, {157, 159},
                 {256, 275}}),
            100, {{2, 97}, {6, 96}, {29, 96}, {33, 96}, {49, 96}, {90, 96}, {98, 96}}, 22, 13);
  return m;
}

const SeriesMap& DatastoreMetricData() {
  static const SeriesMap m = datastoreSeries();
  return m;
}

const SeriesMap& DatacenterMetricData() {
  static const SeriesMap m = datacenterSeries();
  return m;
}

const TypeMap& MetricData() {
  static const TypeMap m = {{"VirtualMachine", &VmMetricData()},
                            {"HostSystem", &HostMetricData()},
                            {"ResourcePool", &ResourcePoolMetricData()},
                            {"ClusterComputeResource", &ClusterMetricData()},
                            {"Datastore", &DatastoreMetricData()},
                            {"Datacenter", &DatacenterMetricData()}};
  return m;
}

}  // namespace zt::trelkit::simulator::corx
