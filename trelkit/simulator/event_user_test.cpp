// User events logged on inventory entities and the argument descriptions of event types, through
// the project's event manager client.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/event/event.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator::vmtest {
namespace event_user_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

const zt::Context kBg = zt::Context::Background();

// A filter on user events; with an entity, on those whose arguments name it (recursion).
xml::Value UserEventsOn(std::optional<MOR> entity, std::string recursion = "self") {
  xml::Value f = xml::Value::Zero(tdesc::EventFilterSpec);
  SetTextList(f, "EventTypeId", {"GeneralUserEvent"});
  if (!entity) return f;
  xml::Value& e = f.FieldByName("Entity")->Fill();
  SetRefField(e, "Entity", *entity);
  e.FieldByName("Recursion")->SetStr(std::move(recursion));
  return f;
}

// The reference member of the event argument named member ("Vm", "Datacenter", ...); none when
// the event holds no such argument.
std::optional<MOR> ArgumentRef(const xml::Value& ev, std::string_view member, std::string_view ref) {
  const xml::Value* arg = Held(*ev.FieldByName(member));
  if (arg == nullptr || !arg->IsValid()) return std::nullopt;
  return RefField(*arg, ref);
}

class EventUserTest : public OneVmTest {
 protected:
  void SetUp() override {
    OneVmTest::SetUp();
    em.emplace(client);
  }
  std::optional<event::Manager> em;
};

TEST_F(EventUserTest, LoggedEventsCarryTheMessageTheEntityAndItsArguments) {
  struct Case {
    std::string what;
    MOR entity;
    std::string member, ref;  // the entity's own argument; empty for kinds without one
    bool underDatacenter;
  };
  const Case cases[] = {
      {"vm", vm, "Vm", "Vm", true},
      {"host", host, "Host", "Host", true},
      {"compute resource", computeResource, "ComputeResource", "ComputeResource", true},
      {"datastore", ds, "Ds", "Datastore", true},
      {"datacenter", dc, "Datacenter", "Datacenter", false},
      {"pool", pool, "", "", true},
      {"root folder", kRootFolderRef, "", "", false},
  };
  const std::string user = svc->Credentials().Username;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string msg = "note on " + c.what;
    test::MustOk(em->LogUserEvent(kBg, c.entity, msg));
    // An entity filter looks at the entity arguments of the kinds that have one; the others'
    // events are the newest user events.
    std::vector<xml::Value> events =
        test::Must(em->QueryEvents(kBg, UserEventsOn(c.member.empty() ? std::nullopt : std::optional(c.entity))));
    ASSERT_FALSE(events.empty());
    const xml::Value& ev = HeldOf(events.front());  // newest first
    ASSERT_TRUE(ev.IsValid());
    EXPECT_EQ(ev.Type(), &tdesc::GeneralUserEvent);
    EXPECT_EQ(Text(ev, "Message"), msg);
    EXPECT_EQ(Text(ev, "FullFormattedMessage"), "User logged event: " + msg);
    EXPECT_EQ(Text(ev, "UserName"), user);
    EXPECT_EQ(ArgumentRef(ev, "Entity", "Entity"), c.entity);
    EXPECT_EQ(Text(HeldOf(*ev.FieldByName("Entity")), "Name"), Registry::entityName(*Map().Get(c.entity)));
    if (!c.member.empty()) {
      EXPECT_EQ(ArgumentRef(ev, c.member, c.ref), c.entity);
    }
    if (c.underDatacenter) {
      EXPECT_EQ(ArgumentRef(ev, "Datacenter", "Datacenter"), dc);
    } else if (c.member != "Datacenter") {
      EXPECT_EQ(ArgumentRef(ev, "Datacenter", "Datacenter"), std::nullopt);
    }
  }
  // Through its arguments each event below the datacenter is found from the datacenter.
  std::vector<xml::Value> all = test::Must(em->QueryEvents(kBg, UserEventsOn(dc, "all")));
  std::vector<std::string> found;
  for (const xml::Value& e : all) found.push_back(Text(HeldOf(e), "Message"));
  for (std::string_view what : {"vm", "host", "compute resource", "datastore", "datacenter"}) {
    EXPECT_NE(std::ranges::find(found, "note on " + std::string(what)), found.end()) << what;
  }
}

TEST_F(EventUserTest, LogUserEventRefusesWhatIsNoEntity) {
  struct Case {
    std::string what;
    MOR entity;
    const xml::TypeDescription* fault;
  };
  const Case cases[] = {
      {"not registered", MOR{"VirtualMachine", "vm-nope"}, &tdesc::ManagedObjectNotFound},
      {"no managed entity", kPropertyCollectorRef, &tdesc::InvalidArgument},
  };
  auto em_ = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
  ASSERT_TRUE(em_);
  const size_t kept = em_->History().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status st = em->LogUserEvent(kBg, c.entity, "never kept");
    ASSERT_FALSE(st);
    EXPECT_TRUE(trel25::soap::IsFault(st.error(), *c.fault)) << st.error().Message();
  }
  EXPECT_EQ(em_->History().size(), kept);
}

TEST_F(EventUserTest, ArgumentDescriptionsOfEventTypes) {
  using Args = std::vector<std::pair<std::string, std::string>>;
  const Args entities = {{"datacenter", "DatacenterEventArgument"},
                         {"computeResource", "ComputeResourceEventArgument"},
                         {"host", "HostEventArgument"},
                         {"vm", "VmEventArgument"},
                         {"ds", "DatastoreEventArgument"},
                         {"net", "NetworkEventArgument"},
                         {"dvs", "DvsEventArgument"}};
  auto with = [&](Args more) {
    Args out = entities;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  struct Case {
    std::string type;
    Args args;
  };
  const Case cases[] = {
      {"Event", entities},
      {"VmPoweredOnEvent", with({{"template", "boolean"}})},
      {"VmRenamedEvent", with({{"template", "boolean"}, {"oldName", "string"}, {"newName", "string"}})},
      {"GeneralUserEvent", with({{"message", "string"}, {"entity", "ManagedEntityEventArgument"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<xml::Value> descs = test::Must(em->RetrieveArgumentDescription(kBg, c.type));
    Args got;
    for (const xml::Value& d : descs) got.emplace_back(Text(HeldOf(d), "Name"), Text(HeldOf(d), "Type"));
    EXPECT_EQ(got, c.args);
  }
  for (std::string bad : {"NoSuchEvent", "TaskInfo", ""}) {
    SCOPED_TRACE(bad);
    auto r = em->RetrieveArgumentDescription(kBg, bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(trel25::soap::IsFault(r.error(), tdesc::InvalidArgument)) << r.error().Message();
  }
}

}  // namespace
}  // namespace event_user_test
}  // namespace zt::trelkit::simulator::vmtest
