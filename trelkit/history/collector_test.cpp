#include "trelkit/history/collector.h"

#include <gtest/gtest.h>

#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::history {
namespace collector_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace xml = ::zt::trelkit::trel25::xml;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace methods = ::zt::trelkit::trel25::methods;
using ::zt::test::records::F;

class HistoryTest : public property::pctest::QueryTest {
 protected:
  MOR NewEventCollector() {
    xml::Value req = xml::Value::Zero(tdesc::CreateCollectorForEvents);
    client->ServiceContent.EventManager->WriteSlots(*req.FieldByName("This"));
    xml::Value res = test::Must(methods::CreateCollectorForEvents(Context::Background(), *client, req));
    return MOR::ReadSlots(*res.FieldByName("Returnval"));
  }
};

TEST_F(HistoryTest, PagesPropertiesAndDestroy) {
  MOR f1 = NewFolder(Root(), "f1");
  Collector hc = NewCollector(client, NewEventCollector());
  EXPECT_EQ(hc.Reference().Type, "EventHistoryCollector");
  EXPECT_EQ(hc.Client(), client);

  ASSERT_TRUE(hc.SetPageSize(Context::Background(), 5));
  EXPECT_FALSE(hc.SetPageSize(Context::Background(), -1).has_value());
  ASSERT_TRUE(hc.Rewind(Context::Background()));
  ASSERT_TRUE(hc.Reset(Context::Background()));

  // The collector's own properties, and those of another object.
  xml::Value own = xml::Value::Zero(modesc::EventHistoryCollector);
  ASSERT_TRUE(hc.Properties(Context::Background(), hc.Reference(), std::vector<std::string>{"latestPage"},
                            trel25::mo::Destination::Record(own)));
  EXPECT_EQ(trel25::mo::Reference(own), hc.Reference());
  EXPECT_LE(F(own, "LatestPage").Items().size(), 5u);
  xml::Value folder = xml::Value::Zero(modesc::Folder);
  ASSERT_TRUE(hc.Properties(Context::Background(), f1, std::vector<std::string>{"name"},
                            trel25::mo::Destination::Record(folder)));
  EXPECT_EQ(F(folder, "Name").Str(), "f1");

  ASSERT_TRUE(hc.Destroy(Context::Background()));
  auto after = hc.Reset(Context::Background());
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(after.error(), tdesc::ManagedObjectNotFound)) << after.error().Message();
}

}  // namespace
}  // namespace collector_test
}  // namespace zt::trelkit::history
