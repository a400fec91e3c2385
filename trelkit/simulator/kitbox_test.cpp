#include "trelkit/simulator/kitbox.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/io/string_reader.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/simulator/ovf_manager.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/xferlink/lease.h"

namespace zt::trelkit::simulator {
namespace kitbox_test {
namespace {

using vmtest::VmTest;
namespace tdesc = vmtest::tdesc;
namespace mdesc = vmtest::mdesc;

// A descriptor of one VM: two deployment options, an IDE controller with a CD image, a SCSI
// controller with a disk, a network card, a sound card the simulator cannot map, and a processor
// item of the option that is not the default.
constexpr std::string_view kDescriptor = R"(<?xml version="1.0" encoding="UTF-8"?>
<Envelope xmlns="http://schemas.dmtf.org/ovf/envelope/1" xmlns:ovf="http://schemas.dmtf.org/ovf/envelope/1"
    xmlns:rasd="http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_ResourceAllocationSettingData">
  <References>
    <File ovf:id="file1" ovf:href="app-disk1.plattimg" ovf:size="2048"/>
    <File ovf:id="file2" ovf:href="app-tools.iso" ovf:size="100"/>
  </References>
  <DiskSection><Info>disks</Info>
    <Disk ovf:diskId="vmdisk1" ovf:fileRef="file1" ovf:capacity="1" ovf:capacityAllocationUnits="byte * 2^20"/>
  </DiskSection>
  <DeploymentOptionSection><Info>sizes</Info>
    <Configuration ovf:id="small" ovf:default="true"><Label>small</Label></Configuration>
    <Configuration ovf:id="large"><Label>large</Label></Configuration>
  </DeploymentOptionSection>
  <VirtualSystem ovf:id="app"><Info>app</Info>
    <OperatingSystemSection ovf:id="101" ovf:osType="otherLinux64Guest"><Info>os</Info></OperatingSystemSection>
    <VirtualHardwareSection><Info>hw</Info>
      <Item><rasd:InstanceID>1</rasd:InstanceID><rasd:ResourceType>3</rasd:ResourceType><rasd:VirtualQuantity>2</rasd:VirtualQuantity></Item>
      <Item ovf:configuration="large"><rasd:InstanceID>2</rasd:InstanceID><rasd:ResourceType>3</rasd:ResourceType><rasd:VirtualQuantity>8</rasd:VirtualQuantity></Item>
      <Item><rasd:InstanceID>3</rasd:InstanceID><rasd:ResourceType>4</rasd:ResourceType><rasd:VirtualQuantity>256</rasd:VirtualQuantity></Item>
      <Item><rasd:InstanceID>4</rasd:InstanceID><rasd:ResourceType>5</rasd:ResourceType></Item>
      <Item><rasd:InstanceID>5</rasd:InstanceID><rasd:ResourceType>6</rasd:ResourceType><rasd:ResourceSubType>lsilogic</rasd:ResourceSubType></Item>
      <Item><rasd:HostResource>ovf:/disk/vmdisk1</rasd:HostResource><rasd:InstanceID>6</rasd:InstanceID>
        <rasd:ElementName>Hard disk 1</rasd:ElementName><rasd:Parent>5</rasd:Parent><rasd:ResourceType>17</rasd:ResourceType></Item>
      <Item><rasd:HostResource>ovf:/file/file2</rasd:HostResource><rasd:InstanceID>7</rasd:InstanceID>
        <rasd:Parent>4</rasd:Parent><rasd:ResourceType>15</rasd:ResourceType></Item>
      <Item><rasd:ElementName>sound</rasd:ElementName><rasd:InstanceID>8</rasd:InstanceID><rasd:ResourceType>16</rasd:ResourceType></Item>
    </VirtualHardwareSection>
  </VirtualSystem>
</Envelope>)";

class KitboxTest : public VmTest {
 protected:
  // CreateImportSpec of the descriptor for entity name on ds1: the result record.
  xml::Value ImportSpec(std::string_view descriptor, const std::string& name) {
    xml::Value req = Request(tdesc::CreateImportSpec, kOvfManagerRef);
    req.FieldByName("OvfDescriptor")->SetStr(std::string(descriptor));
    SetRefField(req, "ResourcePool", pool);
    SetRefField(req, "Datastore", ds);
    recordAt(req, {"Cisp"}).FieldByName("EntityName")->SetStr(name);
    xml::Value res = test::Must(Call(mdesc::CreateImportSpecBody, req));
    return HeldOf(*res.FieldByName("Returnval")).Clone();
  }
  static xml::Value Allocation() {
    xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
    a.FieldByName("Reservation")->Fill().SetInt(0);
    a.FieldByName("ExpandableReservation")->Fill().SetBool(true);
    a.FieldByName("Limit")->Fill().SetInt(-1);
    xml::Value& shares = a.FieldByName("Shares")->Fill();
    shares.FieldByName("Level")->SetStr("normal");
    return a;
  }
  static xml::Value ResSpec() {
    xml::Value spec = xml::Value::Zero(tdesc::ResourceConfigSpec);
    AssignValue(*spec.FieldByName("CpuAllocation"), Allocation());
    AssignValue(*spec.FieldByName("MemoryAllocation"), Allocation());
    return spec;
  }
  platform::http::client::Response Get(const std::string& url, std::string method = "GET") {
    platform::http::client::Request r;
    r.method = std::move(method);
    r.url = Endpoint(url.substr(std::string_view("https://*").size()));
    return test::Must(http.Do(bg, r));
  }

  const zt::Context bg = zt::Context::Background();
};

TEST_F(KitboxTest, ImportSpecFromADescriptor) {
  xml::Value result = ImportSpec(kDescriptor, "app");
  const xml::Value& spec = HeldOf(*result.FieldByName("ImportSpec"));
  ASSERT_EQ(spec.Type(), &tdesc::VirtualMachineImportSpec);
  const xml::Value& config = *spec.FieldByName("ConfigSpec");
  EXPECT_EQ(Text(config, "Name"), "app");
  EXPECT_EQ(Text(config, "GuestId"), "otherLinux64Guest");
  EXPECT_EQ(Text(config, "Version"), "holcfg-13");
  EXPECT_EQ(config.FieldByName("NumCPUs")->Int(), 2);  // the "large" item is skipped
  EXPECT_EQ(config.FieldByName("MemoryMB")->Int(), 256);
  EXPECT_EQ(textAt(config, {"Files", "VmPathName"}), "[ds1]");

  std::vector<std::string> kinds;
  std::string diskFile;
  int64_t capacity = 0;
  for (const xml::Value& change : config.FieldByName("DeviceChange")->Items()) {
    const xml::Value& dev = HeldOf(*HeldOf(change).FieldByName("Device"));
    kinds.emplace_back(dev.Type()->name);
    if (dev.Type() == &tdesc::VirtualDisk) {
      diskFile = textAt(dev, {"Backing", "FileName"});
      capacity = dev.FieldByName("CapacityInKB")->Int();
    }
    if (dev.Type() == &tdesc::VirtualCdrom) {
      EXPECT_EQ(textAt(dev, {"Backing", "FileName"}), "[ds1] app/_deviceImage0.iso");
    }
  }
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "VirtualIDEController"), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "VirtualLsiLogicController"), kinds.end());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "VirtualCdrom"), kinds.end());
  EXPECT_EQ(diskFile, "[ds1] app/disk-0.plattimg");
  EXPECT_EQ(capacity, 1024);

  const auto& items = result.FieldByName("FileItem")->Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Text(items[0], "DeviceId"), "/app/disk:0");
  EXPECT_EQ(Text(items[0], "Path"), "app-disk1.plattimg");
  EXPECT_EQ(items[0].FieldByName("Size")->Int(), 2048);
  EXPECT_EQ(Text(items[1], "DeviceId"), "/app/cdrom:0");

  const auto& errors = result.FieldByName("Error")->Items();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Text(errors[0], "LocalizedMessage"), "unsupported resource type: 16");
  const xml::Value& unsupported = HeldOf(*errors[0].FieldByName("Fault"));
  EXPECT_EQ(Text(unsupported, "Name"), "sound");
  EXPECT_EQ(Text(unsupported, "InstanceId"), "8");
  EXPECT_EQ(unsupported.FieldByName("DeviceType")->Int(), 16);

  xml::Value bad = Request(tdesc::CreateImportSpec, kOvfManagerRef);
  bad.FieldByName("OvfDescriptor")->SetStr("<Envelope>");
  SetRefField(bad, "Datastore", ds);
  auto refused = Call(mdesc::CreateImportSpecBody, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Text(FaultOf(refused.error()), "InvalidProperty"), "ovfDescriptor");
}

TEST(OvfCapacity, Units) {
  struct Case {
    std::string capacity;
    std::optional<std::string> units;
    uint64_t kb;
  };
  const Case cases[] = {{"10", "byte * 2^30", 10485760}, {"2048", std::nullopt, 2048}, {"2048", "byte", 2},
                        {"3", "byte * 1024", 3}, {"x", std::nullopt, 0}};
  for (const Case& c : cases) {
    ovf::VirtualDiskDesc d;
    d.Capacity = c.capacity;
    d.CapacityAllocationUnits = c.units;
    EXPECT_EQ(ovfDiskCapacity(d), c.kb) << c.capacity << " " << c.units.value_or("-");
  }
}

// ImportKitbox makes the VM and a lease whose URLs move the VM's files until it is completed.
TEST_F(KitboxTest, ImportBehindALease) {
  xml::Value result = ImportSpec(kDescriptor, "app");
  object::ResourcePool rp = object::NewResourcePool(client, pool);
  xferlink::Lease lease = test::Must(rp.ImportKitbox(bg, HeldOf(*result.FieldByName("ImportSpec"))));
  EXPECT_EQ(lease.Reference().Type, "HttpXferlinkLease");
  EXPECT_EQ(lease.Reference().Value.find("session"), std::string::npos);  // no session key in the URLs

  std::vector<xferlink::OvfFileItem> wanted;
  for (const xml::Value& it : result.FieldByName("FileItem")->Items()) {
    wanted.push_back({.DeviceId = Text(it, "DeviceId"), .Path = Text(it, "Path"), .Size = it.FieldByName("Size")->Int()});
  }
  xferlink::LeaseInfo info = test::Must(lease.Wait(bg, wanted));
  ASSERT_EQ(info.Items.size(), 2u);
  const auto& urls = info.Info.FieldByName("DeviceUrl")->Items();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_TRUE(urls[0].FieldByName("Disk")->Elem()->Bool());
  EXPECT_FALSE(urls[1].FieldByName("Disk")->Elem()->Bool());
  MOR vmRef = RefField(info.Info, "Entity");
  EXPECT_EQ(Text(urls[0], "Key"), "/" + vmRef.Value + "/disk:0");
  EXPECT_EQ(Text(urls[0], "ImportKey"), "/app/disk:0");
  EXPECT_EQ(RefField(Mo(vmRef), "ResourcePool"), pool);

  platform::io::StringReader body(std::string(1000, 'x'));
  xferlink::LeaseUpdater updater = lease.StartUpdater(bg, info);  // takes the items' reports
  test::MustOk(lease.Upload(bg, *info.Items[0], body, {.ContentLength = 1000}));
  updater.Done();

  // Downloads read the mapped file, which the upload left as it was; the CD image was never made.
  const std::filesystem::path file = DsDir() / "app" / "disk-0.plattimg";
  std::stringstream local;
  local << std::ifstream(file).rdbuf();
  EXPECT_EQ(local.str().find('x'), std::string::npos);
  std::ofstream(file) << "disk bytes";
  const std::string url = Text(urls[0], "Url");
  auto got = Get(url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "disk bytes");
  EXPECT_EQ(Get(Text(urls[1], "Url")).status, 404);
  EXPECT_EQ(Get(url, "DELETE").status, 405);
  EXPECT_EQ(Get(url.substr(0, url.rfind('/') + 1) + "other.plattimg").status, 404);
  EXPECT_EQ(Get("https://*/xferlink/" + NewUUID() + "/disk-0.plattimg").status, 404);
  test::MustOk(lease.Progress(bg, 150));
  test::MustOk(lease.Complete(bg));
  EXPECT_EQ(Get(url).status, 404);
}

TEST_F(KitboxTest, KitboxesChildVMsAndClones) {
  object::ResourcePool rp = object::NewResourcePool(client, pool);
  xml::Value config = xml::Value::Zero(tdesc::KitboxConfigSpec);
  config.FieldByName("Annotation")->SetStr("an app");
  object::VirtualApp kb = test::Must(rp.CreateKitbox(bg, "kb", ResSpec(), config));
  const xml::Value& mo = Mo(kb.Reference());
  EXPECT_EQ(kb.Reference().Type, "VirtualApp");
  EXPECT_EQ(RefField(mo, "Parent"), pool);
  EXPECT_EQ(RefField(mo, "ParentFolder"), vmFolder);
  EXPECT_EQ(textAt(mo, {"KitboxConfig", "Annotation"}), "an app");
  EXPECT_NE(std::find(Lists(pool, "ResourcePool").begin(), Lists(pool, "ResourcePool").end(), kb.Reference()),
            Lists(pool, "ResourcePool").end());

  types::TaskInfo child = test::Must(test::Must(kb.CreateChildVM(bg, Spec("inner", "[ds1]"))).WaitForResult(bg, std::span<const trel25::progress::SinkerPtr>()));
  ASSERT_EQ(child.State, "success") << (child.Error ? child.Error->LocalizedMessage : "");
  MOR inner = MOR::ReadSlots(HeldOf(child.Result));
  EXPECT_EQ(RefField(Mo(inner), "ResourcePool"), kb.Reference());
  EXPECT_EQ(RefList(Mo(kb.Reference()), "Vm"), std::vector<MOR>{inner});

  xml::Value cloneSpec = xml::Value::Zero(tdesc::KitboxCloneSpec);
  SetRefField(cloneSpec, "Location", pool);
  types::TaskInfo cloned = test::Must(test::Must(kb.Clone(bg, "kb2", pool, cloneSpec)).WaitForResult(bg, std::span<const trel25::progress::SinkerPtr>()));
  ASSERT_EQ(cloned.State, "success") << (cloned.Error ? cloned.Error->LocalizedMessage : "");
  MOR kb2 = MOR::ReadSlots(HeldOf(cloned.Result));
  EXPECT_EQ(RefField(Mo(kb2), "Parent"), kb.Reference());
  EXPECT_EQ(textAt(Mo(kb2), {"Config", "CpuAllocation", "Shares", "Level"}), "normal");
  EXPECT_EQ(valueAt(Mo(kb2), {"Config", "MemoryAllocation", "Limit"})->Int(), -1);
  ASSERT_EQ(RefList(Mo(kb2), "Vm").size(), 1u);
  EXPECT_EQ(Text(Mo(RefList(Mo(kb2), "Vm")[0]), "Name"), "kb2");

  // Only VM import specs are taken.
  auto refused = rp.ImportKitbox(bg, xml::Value::Zero(tdesc::VirtualAppImportSpec));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Text(FaultOf(refused.error()), "InvalidProperty"), "spec");
  EXPECT_NE(refused.error().Message().find("VirtualAppImportSpec: type not supported"), std::string::npos);
}

}  // namespace
}  // namespace kitbox_test
}  // namespace zt::trelkit::simulator
