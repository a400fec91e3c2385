#include "trelkit/performance/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/perf.h"
#include "trelkit/typereg/typereg.h"

// The simulator has no performance manager yet: these tests run against the scripted SOAP peer.
namespace zt::trelkit::performance {
namespace manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

constexpr std::string_view kNs =
    "xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

std::string Desc(std::string_view element, std::string_view key) {
  return fmt::format(
      "<{0} xsi:type=\"ElementDescription\"><label>{1}</label><summary>{1}</summary><key>{1}</key></{0}>",
      element, key);
}
// One PerfCounterInfo: group.name.rollup with that key and unit.
std::string Counter(int key, std::string_view group, std::string_view name, std::string_view unit,
                    std::string_view element = "PerfCounterInfo") {
  return fmt::format(
      "<{0}><key>{1}</key>{2}{3}{4}<rollupType>average</rollupType><statsType>rate</statsType>"
      "</{0}>",
      element, key, Desc("nameInfo", name), Desc("groupInfo", group), Desc("unitInfo", unit));
}
// The counters of most tests: 1 cpu.totalCapacity.average (megaHertz), 2 mem.usage.average
// (percent), 6 cpu.usage.average (percent).
std::string Counters() {
  return Counter(1, "cpu", "totalCapacity", "megaHertz") + Counter(2, "mem", "usage", "percent") +
         Counter(6, "cpu", "usage", "percent");
}
// The RetrieveProperties answer with the performance manager's property.
peer::Step PropertyStep(std::string_view property, std::string_view array, std::string_view items) {
  return peer::Call(
      "RetrieveProperties",
      peer::SoapReply(fmt::format("<RetrievePropertiesResponse {}><returnval><obj "
                                  "type=\"PerformanceManager\">PerfMgr</obj><propSet><name>{}</name>"
                                  "<val xsi:type=\"{}\">{}</val></propSet></returnval>"
                                  "</RetrievePropertiesResponse>",
                                  kNs, property, array, items)));
}
peer::Step CountersStep(std::string_view items) {
  return PropertyStep("perfCounter", "ArrayOfPerfCounterInfo", items);
}
peer::Step Answer(std::string_view method, std::string_view inner) {
  return peer::Call(std::string(method),
                    peer::SoapReply(fmt::format("<{0}Response {1}>{2}</{0}Response>", method, kNs, inner)));
}

// A normal-form result of host: its samples (timestamps at 20 s from 14:07:00Z) and integer series.
std::string Metric(std::string_view host, size_t samples,
                   std::vector<std::pair<int, std::vector<int64_t>>> series, std::string_view instance = "") {
  std::string out =
      fmt::format("<returnval xsi:type=\"PerfEntityMetric\"><entity type=\"HostSystem\">{}</entity>", host);
  for (size_t i = 0; i < samples; ++i) {
    out += fmt::format(
        "<sampleInfo><timestamp>2024-03-05T14:07:{:02}Z</timestamp><interval>20</interval></sampleInfo>",
        20 * i);
  }
  for (const auto& [key, values] : series) {
    out += fmt::format(
        "<value xsi:type=\"PerfMetricIntSeries\"><id><counterId>{}</counterId><instance>{}</instance>"
        "</id>",
        key, instance);
    for (int64_t v : values)
      out += fmt::format("<value>{}</value>", v);
    out += "</value>";
  }
  return out + "</returnval>";
}

xml::Value Spec(int32_t max_sample, int32_t interval, std::vector<std::string> instances = {}) {
  xml::Value s = xml::Value::Zero(tdesc::PerfQuerySpec);
  s.FieldByName("MaxSample")->SetInt(max_sample);
  s.FieldByName("IntervalId")->SetInt(interval);
  s.FieldByName("Format")->SetStr("normal");
  for (std::string& i : instances) {
    xml::Value& id = s.FieldByName("MetricId")->AppendZero();
    id.FieldByName("CounterId")->SetInt(99);
    id.FieldByName("Instance")->SetStr(std::move(i));
  }
  return s;
}

class PerfTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
  void SetUp() override {
    StartPeer();
    std::string content = testpeer::ServiceContentXML();
    content.insert(content.find("</returnval>"),
                   "<perfManager type=\"PerformanceManager\">PerfMgr</perfManager>");
    peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(content)));
    c = test::Must(trel25::NewClient(Context::Background(), client_));
  }
  // The bodies of the requests of that method, in order.
  std::vector<std::string> Bodies(std::string_view method) const {
    std::vector<std::string> out;
    for (const peer::Recorded& r : peer_->Requests()) {
      if (r.BodyElement() == method) out.push_back(r.body);
    }
    return out;
  }

  trel25::ClientPtr c;
};

TEST_F(PerfTest, CountersAreReadOnceAndMappedByNameAndKey) {
  // Key 7 repeats the full name of key 1: the map by name holds the later one.
  peer_->Expect(CountersStep(Counters() + Counter(7, "cpu", "totalCapacity", "megaHertz")));
  Manager m = NewManager(c);
  EXPECT_EQ(m.Reference(), (MOR{"PerformanceManager", "PerfMgr"}));
  auto first = test::Must(m.CounterInfo(Context::Background()));
  ASSERT_EQ(first->size(), 4u);
  auto byName = test::Must(m.CounterInfoByName(Context::Background()));
  auto byKey = test::Must(m.CounterInfoByKey(Context::Background()));
  EXPECT_EQ(test::Must(m.CounterInfo(Context::Background())), first);  // the same list, not read again
  ASSERT_NE(byName->Find("cpu.totalCapacity.average"), nullptr);
  EXPECT_EQ(byName->Find("cpu.totalCapacity.average")->FieldByName("Key")->Int(), 7);
  EXPECT_EQ(byName->Find("mem.usage.average")->FieldByName("Key")->Int(), 2);
  EXPECT_EQ(byName->Find("cpu.usage.none"), nullptr);
  EXPECT_EQ(byName->Map.size(), 3u);
  EXPECT_EQ(byKey->Map.size(), 4u);
  EXPECT_EQ(trel25::types::PerfCounterName(*byKey->Find(6)), "cpu.usage.average");
  // A copy of the wrapper shares its caches.
  Manager copy = m;
  EXPECT_EQ(test::Must(copy.CounterInfoByKey(Context::Background())), byKey);
  ASSERT_EQ(Bodies("RetrieveProperties").size(), 1u);
  EXPECT_NE(Bodies("RetrieveProperties")[0].find("<pathSet>perfCounter</pathSet>"), std::string::npos);
}

TEST_F(PerfTest, AnEmptyOrFailedCounterReadIsTriedAgain) {
  peer_->Expect(CountersStep(""));
  peer_->Expect(
      peer::Call("RetrieveProperties",
                 peer::FaultReply({.string = "denied", .detail = peer::FaultDetail("NoPermission")})));
  peer_->Expect(CountersStep(Counters()));
  Manager m = NewManager(c);
  EXPECT_TRUE(test::Must(m.CounterInfo(Context::Background()))->empty());
  auto failed = m.CounterInfoByName(Context::Background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(failed.error(), tdesc::NoPermission)) << failed.error().Message();
  EXPECT_EQ(test::Must(m.CounterInfoByName(Context::Background()))->Map.size(), 3u);
  EXPECT_EQ(Bodies("RetrieveProperties").size(), 3u);
}

TEST_F(PerfTest, ConcurrentFirstCallersShareOneRead) {
  peer_->Expect(CountersStep(Counters()));
  Manager m = NewManager(c);
  std::vector<std::thread> callers;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&, i] {
      bool got = i % 2 == 0 ? m.CounterInfoByName(Context::Background()).has_value()
                            : m.CounterInfoByKey(Context::Background()).has_value();
      if (got) ++ok;
    });
  }
  for (std::thread& t : callers)
    t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(Bodies("RetrieveProperties").size(), 1u);
}

TEST_F(PerfTest, SampleByNameWithoutTrimming) {
  peer_->Expect(CountersStep(Counters()));
  peer_->Expect(
      Answer("QueryPerf", Metric("host-1", 2, {{1, {100, 200}}}) + Metric("host-2", 2, {{1, {300, 400}}})));
  Manager m = NewManager(c);
  xml::Value spec = Spec(1, 20);
  const std::vector<std::string> names = {"cpu.totalCapacity.average"};
  const std::vector<MOR> hosts = {{"HostSystem", "host-1"}, {"HostSystem", "host-2"}};
  auto results = test::Must(m.SampleByName(Context::Background(), spec, names, hosts));

  // One QueryPerf, one spec per host with the one metric id {1, "*"} and no start time.
  std::vector<std::string> sent = Bodies("QueryPerf");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(Bodies("CurrentTime").empty());
  EXPECT_EQ(testpeer::CountOf(sent[0], "<querySpec>"), 2u) << sent[0];
  EXPECT_NE(sent[0].find(
                "<querySpec><entity type=\"HostSystem\">host-1</entity><maxSample>1</maxSample><metricId>"
                "<counterId>1</counterId><instance>*</instance></metricId><intervalId>20</intervalId>"
                "<format>normal</format></querySpec><querySpec><entity type=\"HostSystem\">host-2</entity>"),
            std::string::npos)
      << sent[0];
  EXPECT_EQ(testpeer::CountOf(sent[0], "startTime"), 0u);
  // The caller's template is unchanged.
  EXPECT_TRUE(spec.FieldByName("MetricId")->Items().empty());
  EXPECT_TRUE(spec.FieldByName("Entity")->FieldByName("Value")->Str().empty());

  // Nothing is trimmed; the series carry names, units and instances.
  auto series = test::Must(m.ToMetricSeries(Context::Background(), results));
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[1].Entity, hosts[1]);
  EXPECT_EQ(series[0].SampleInfo.size(), 2u);
  EXPECT_EQ(series[0].SampleInfoCSV(), "2024-03-05T14:07:00Z,20,2024-03-05T14:07:20Z,20");
  ASSERT_EQ(series[1].Value.size(), 1u);
  EXPECT_EQ(series[1].Value[0].Name, "cpu.totalCapacity.average");
  EXPECT_EQ(series[1].Value[0].Unit(), "megaHertz");
  EXPECT_EQ(series[1].Value[0].Instance, "");
  EXPECT_EQ(series[1].Value[0].ValueCSV(), "300,400");
}

TEST_F(PerfTest, SampleByNameTrimsToTheLastSamples) {
  peer_->Expect(CountersStep(Counters()));
  peer_->Expect(Answer("CurrentTime", "<returnval>2024-03-05T14:10:00+02:00</returnval>"));
  peer_->Expect(
      Answer("QueryPerf", Metric("host-1", 3, {{2, {1, 2, 3}}, {6, {4, 5, 6}}}) +
                              "<returnval xsi:type=\"PerfEntityMetricCSV\"><entity type=\"HostSystem\">"
                              "host-2</entity><sampleInfoCSV>20,x,20,y</sampleInfoCSV></returnval>" +
                              Metric("host-3", 3, {{2, {7, 8, 9}}})));
  Manager m = NewManager(c);
  const std::vector<std::string> names = {"mem.usage.average", "cpu.usage.average"};
  const std::vector<MOR> hosts = {
      {"HostSystem", "host-1"}, {"HostSystem", "host-2"}, {"HostSystem", "host-3"}};
  auto results = test::Must(m.SampleByName(Context::Background(), Spec(0, 300), names, hosts));

  std::string sent = Bodies("QueryPerf").at(0);
  // maxSample 0 became 1; the start is 2 x 1 x 300 s before the server's time.
  EXPECT_EQ(testpeer::CountOf(sent, "<startTime>2024-03-05T14:00:00+02:00</startTime>"), 3u) << sent;
  EXPECT_EQ(testpeer::CountOf(sent, "<maxSample>1</maxSample>"), 3u) << sent;

  // The first result keeps its last sample and last values; the walk stops at the CSV result, so
  // the third stays whole.
  auto series = test::Must(m.ToMetricSeries(Context::Background(), std::span(results).first(1)));
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0].SampleInfoCSV(), "2024-03-05T14:07:40Z,20");
  ASSERT_EQ(series[0].Value.size(), 2u);
  EXPECT_EQ(series[0].Value[0].Name, "mem.usage.average");
  EXPECT_EQ(series[0].Value[0].Value, std::vector<int64_t>{3});
  EXPECT_EQ(series[0].Value[1].Value, std::vector<int64_t>{6});
  auto third = test::Must(m.ToMetricSeries(Context::Background(), std::span(results).subspan(2)));
  EXPECT_EQ(third[0].Value[0].Value, (std::vector<int64_t>{7, 8, 9}));

  // A result in CSV form cannot be converted.
  auto csv = m.ToMetricSeries(Context::Background(), results);
  ASSERT_FALSE(csv.has_value());
  EXPECT_EQ(csv.error().Message(), "expected type PerfEntityMetric, got: PerfEntityMetricCSV");
}

TEST_F(PerfTest, SampleByNameCombinesInstancesAndRefusesUnknownNames) {
  peer_->Expect(CountersStep(Counters()));
  peer_->Expect(Answer("QueryPerf", ""));
  Manager m = NewManager(c);
  const std::vector<MOR> hosts = {{"HostSystem", "host-1"}};

  // An unknown name: nothing is sent.
  const std::vector<std::string> bad = {"cpu.usage.average", "cpu.\"ready\".summation"};
  auto r = m.SampleByName(Context::Background(), Spec(1, 20), bad, hosts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "counter \"cpu.\\\"ready\\\".summation\" not found");
  EXPECT_TRUE(Bodies("QueryPerf").empty());

  // Instances "0" and "1" with two names: four ids, counter by counter.
  const std::vector<std::string> names = {"cpu.usage.average", "mem.usage.average"};
  EXPECT_TRUE(
      test::Must(m.SampleByName(Context::Background(), Spec(1, 20, {"0", "1"}), names, hosts)).empty());
  std::string sent = Bodies("QueryPerf").at(0);
  EXPECT_NE(
      sent.find("<metricId><counterId>6</counterId><instance>0</instance></metricId><metricId><counterId>6"
                "</counterId><instance>1</instance></metricId><metricId><counterId>2</counterId><instance>0"
                "</instance></metricId><metricId><counterId>2</counterId><instance>1</instance></metricId>"
                "<intervalId>"),
      std::string::npos)
      << sent;
}

TEST_F(PerfTest, ServerCallsOfTheWrapper) {
  peer_->Expect(
      PropertyStep("historicalInterval", "ArrayOfPerfInterval",
                   "<PerfInterval><key>1</key><samplingPeriod>300</samplingPeriod><name>Past day</name>"
                   "<length>86400</length><level>1</level><enabled>true</enabled></PerfInterval>"));
  peer_->Expect(
      Answer("QueryPerfProviderSummary",
             "<returnval><entity type=\"HostSystem\">host-1</entity><currentSupported>true</currentSupported>"
             "<summarySupported>true</summarySupported><refreshRate>20</refreshRate></returnval>"));
  const std::string metrics =
      "<returnval><counterId>2</counterId><instance></instance></returnval>"
      "<returnval><counterId>6</counterId><instance>0</instance></returnval>"
      "<returnval><counterId>1</counterId><instance></instance></returnval>"
      "<returnval><counterId>6</counterId><instance></instance></returnval>";
  peer_->Expect(Answer("QueryAvailablePerfMetric", metrics));
  peer_->Expect(Answer("QueryAvailablePerfMetric", metrics));
  peer_->Expect(CountersStep(Counters()));
  peer_->Expect(Answer("QueryPerfCounter", Counter(6, "cpu", "usage", "percent", "returnval")));
  peer_->Expect(peer::Call(
      "QueryPerf", peer::FaultReply({.string = "bad spec", .detail = peer::FaultDetail("InvalidArgument")})));
  Manager m = NewManager(c);
  const MOR host{"HostSystem", "host-1"};

  auto intervals = test::Must(m.HistoricalInterval(Context::Background()));
  ASSERT_EQ(intervals.size(), 1u);
  EXPECT_EQ(intervals[0].FieldByName("Name")->Str(), "Past day");

  xml::Value summary = test::Must(m.ProviderSummary(Context::Background(), host));
  EXPECT_EQ(summary.FieldByName("RefreshRate")->Int(), 20);
  EXPECT_NE(
      Bodies("QueryPerfProviderSummary")[0].find("<_this type=\"PerformanceManager\">PerfMgr</_this><entity "
                                                 "type=\"HostSystem\">host-1</entity>"),
      std::string::npos);

  auto ids = [](const MetricList& l) {
    std::vector<std::string> out;
    for (const xml::Value& v : l) {
      out.push_back(
          fmt::format("{}/{}", v.FieldByName("CounterId")->Int(), v.FieldByName("Instance")->Str()));
    }
    return out;
  };
  // Unsorted: the server's order, no counter read. Sorted: by group key (cpu before mem), stable.
  EXPECT_EQ(ids(test::Must(m.AvailableMetric(Context::Background(), host, 20))),
            (std::vector<std::string>{"2/", "6/0", "1/", "6/"}));
  EXPECT_TRUE(Bodies("RetrieveProperties").size() == 1u);
  m.Sort = true;
  EXPECT_EQ(ids(test::Must(m.AvailableMetric(Context::Background(), host, 20))),
            (std::vector<std::string>{"6/0", "1/", "6/", "2/"}));
  std::string sent = Bodies("QueryAvailablePerfMetric")[0];
  EXPECT_NE(sent.find("<entity type=\"HostSystem\">host-1</entity><intervalId>20</intervalId>"),
            std::string::npos)
      << sent;
  EXPECT_EQ(testpeer::CountOf(sent, "Time>"), 0u);

  const std::vector<int32_t> keys = {6};
  auto counters = test::Must(m.QueryCounter(Context::Background(), keys));
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(trel25::types::PerfCounterName(counters[0]), "cpu.usage.average");
  EXPECT_NE(Bodies("QueryPerfCounter")[0].find("<counterId>6</counterId>"), std::string::npos);

  auto refused = m.Query(Context::Background(), {Spec(1, 20)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::InvalidArgument)) << refused.error().Message();
}

TEST(PerfTextTest, FormatsEnabledIntervalsAndTheIntervalTable) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  struct Case {
    std::string unit;
    int64_t v;
    std::string want;
  } cases[] = {
      {"percent", 1234, "12.34"}, {"percent", 5, "0.05"},      {"percent", 0, "0.00"},
      {"percent", -250, "-2.50"}, {"megaHertz", 2400, "2400"}, {"", -7, "-7"},
      {"Percent", 1234, "1234"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MetricSeries("n", c.unit, "", {}).Format(c.v), c.want) << c.unit << c.v;
  EXPECT_EQ(MetricSeries("n", "number", "", {1, 2, 3}).ValueCSV(), "1,2,3");
  EXPECT_EQ(MetricSeries("n", "percent", "", {1234, 5}).ValueCSV(), "12.34,0.05");
  EXPECT_EQ(MetricSeries("n", "number", "", {}).ValueCSV(), "");

  // A sample shown at an offset keeps it; no samples give empty text.
  EntityMetric em;
  EXPECT_EQ(em.SampleInfoCSV(), "");
  xml::Value s = xml::Value::Zero(tdesc::PerfSampleInfo);
  s.FieldByName("Timestamp")
      ->SetTime(test::Must(platform::timex::ParseRFC3339("2024-03-05T14:07:20.5+05:30")));
  s.FieldByName("Interval")->SetInt(300);
  em.SampleInfo = {s};
  EXPECT_EQ(em.SampleInfoCSV(), "2024-03-05T14:07:20+05:30,300");

  auto interval = [](std::string name, int32_t level, bool enabled) {
    xml::Value i = xml::Value::Zero(tdesc::PerfInterval);
    i.FieldByName("Name")->SetStr(std::move(name));
    i.FieldByName("Level")->SetInt(level);
    i.FieldByName("Enabled")->SetBool(enabled);
    return i;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(Enabled({interval("day", 1, true), interval("year", 4, false)}),
            (std::map<int32_t, Names>{{0, {"day"}}, {1, {"day"}}, {2, {}}, {3, {}}, {4, {}}}));
  EXPECT_EQ(Enabled({interval("week", 3, true), interval("day", 4, true)}),
            (std::map<int32_t, Names>{{0, {"week", "day"}},
                                      {1, {"week", "day"}},
                                      {2, {"week", "day"}},
                                      {3, {"week", "day"}},
                                      {4, {"day"}}}));

  MetricList ml;
  for (auto [id, inst] : {std::pair{6, "a"}, {2, ""}, {6, "b"}}) {
    xml::Value v = xml::Value::Zero(tdesc::PerfMetricId);
    v.FieldByName("CounterId")->SetInt(id);
    v.FieldByName("Instance")->SetStr(inst);
    ml.push_back(v);
  }
  auto byKey = ByKey(ml);
  ASSERT_EQ(byKey.size(), 2u);
  ASSERT_EQ(byKey[6].size(), 2u);
  EXPECT_EQ(byKey[6][1].FieldByName("Instance")->Str(), "b");

  EXPECT_EQ(Intervals(), (std::map<std::string, int32_t, std::less<>>{
                             {"real", 0}, {"day", 300}, {"week", 1800}, {"month", 7200}, {"year", 86400}}));
}

}  // namespace
}  // namespace manager_test
}  // namespace zt::trelkit::performance
