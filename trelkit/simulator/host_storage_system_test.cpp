#include "trelkit/simulator/host_storage_system.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/host_managers_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace host_storage_system_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

using Names = std::vector<std::string>;

class HostStorageSystemTest : public hosttest::HostManagersTest {
 protected:
  // The devices of the adapters the storage system shows, and those of the host's configuration.
  Names Shown(const hosttest::TestHost& h) const {
    return Texts(At(Mo(h.storageSystem), "StorageDeviceInfo"), "HostBusAdapter", "Device");
  }
  Names Configured(const hosttest::TestHost& h) const {
    return Texts(At(At(h.host->Mo(), "Config"), "StorageDevice"), "HostBusAdapter", "Device");
  }
  size_t FibreChannel(const hosttest::TestHost& h) const {
    size_t n = 0;
    for (const xml::Value* a : Records(At(Mo(h.storageSystem), "StorageDeviceInfo"), "HostBusAdapter")) {
      if (a->Type() == &tdesc::HostFibreChannelHba) ++n;
    }
    return n;
  }
  void Rescan(const xml::TypeDescription& body, const xml::TypeDescription& type, const hosttest::TestHost& h) {
    test::Must(Call(body, Request(type, h.storageSystem)));
  }
};

TEST_F(HostStorageSystemTest, RescanAllHbaSwitchesOnlyItsOwnHostBetweenTheTwoAdapterLists) {
  hosttest::TestHost h1 = AddHost("h1");
  hosttest::TestHost h2 = AddHost("h2");
  const Names defaults = Shown(h1);
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(Configured(h1), defaults);
  const Names fibre{"qhba0", "qhba1", "qhba2", "qhba3", "qhba4"};

  struct Step {
    std::string_view what;
    const xml::TypeDescription *body, *type;
    Names shown;
    size_t fibreChannel;
  };
  const Step steps[] = {
      {"refresh", &mdesc::RefreshStorageSystemBody, &tdesc::RefreshStorageSystem, defaults, 0},
      {"rescan of the file systems", &mdesc::RescanKoretBody, &tdesc::RescanKoret, defaults, 0},
      {"first rescan", &mdesc::RescanAllHbaBody, &tdesc::RescanAllHba, fibre, 2},
      {"refresh after it", &mdesc::RefreshStorageSystemBody, &tdesc::RefreshStorageSystem, fibre, 2},
      {"second rescan", &mdesc::RescanAllHbaBody, &tdesc::RescanAllHba, defaults, 0},
      {"third rescan", &mdesc::RescanAllHbaBody, &tdesc::RescanAllHba, fibre, 2},
  };
  for (const Step& s : steps) {
    Rescan(*s.body, *s.type, h1);
    EXPECT_EQ(Shown(h1), s.shown) << s.what;
    EXPECT_EQ(Configured(h1), s.shown) << s.what;
    EXPECT_EQ(FibreChannel(h1), s.fibreChannel) << s.what;
    // The other host, and every host made later, keep the default adapters.
    EXPECT_EQ(Shown(h2), defaults) << s.what;
    EXPECT_EQ(Configured(h2), defaults) << s.what;
  }
  hosttest::TestHost h3 = AddHost("h3");
  EXPECT_EQ(Shown(h3), defaults);
  EXPECT_EQ(Configured(h3), defaults);
  EXPECT_EQ(Texts(At(quarn::HostConfigInfo(), "StorageDevice"), "HostBusAdapter", "Device"), defaults);

  // The configuration holds copies: a change there leaves the storage system's list alone.
  xml::Value& devices = *Held(*Field(*Held(*Field(h1.host->Mo(), "Config")), "StorageDevice"));
  Field(*Held(Field(devices, "HostBusAdapter")->MutableItems().front()), "Device")->SetStr("changed");
  EXPECT_EQ(Shown(h1), fibre);
}

}  // namespace
}  // namespace host_storage_system_test
}  // namespace zt::trelkit::simulator
