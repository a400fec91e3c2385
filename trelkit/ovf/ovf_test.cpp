#include "trelkit/ovf/ovf.h"

#include <gtest/gtest.h>

#include "testing/support/support.h"

namespace zt::trelkit::ovf {
namespace {

constexpr std::string_view kDescriptor = R"(<?xml version="1.0"?>
<Envelope xmlns="http://schemas.dmtf.org/ovf/envelope/1" xmlns:ovf="http://schemas.dmtf.org/ovf/envelope/1"
  xmlns:rasd="http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_ResourceAllocationSettingData">
  <References><File ovf:id="file1" ovf:href="disk1.plattimg" ovf:size="1024"/></References>
  <DiskSection><Info>disks</Info>
    <Disk ovf:diskId="vmdisk1" ovf:fileRef="file1" ovf:capacity="10" ovf:capacityAllocationUnits="byte * 2^30"/>
  </DiskSection>
  <DeploymentOptionSection><Configuration ovf:id="small"/><Configuration ovf:id="large" ovf:default="true"/></DeploymentOptionSection>
  <VirtualSystem ovf:id="vm"><Info>a VM</Info><Name>vm</Name>
    <OperatingSystemSection ovf:id="94" ovf:osType="otherLinux64Guest"><Info>os</Info></OperatingSystemSection>
    <VirtualHardwareSection><Info>hw</Info>
      <System><rasd:ElementName>Virtual Hardware Family</rasd:ElementName><VirtualSystemType>holcfg-11</VirtualSystemType></System>
      <Item ovf:configuration="large"><rasd:InstanceID>1</rasd:InstanceID><rasd:ResourceType>3</rasd:ResourceType>
        <rasd:VirtualQuantity>4</rasd:VirtualQuantity></Item>
      <Item><rasd:HostResource>ovf:/disk/vmdisk1</rasd:HostResource><rasd:InstanceID>9</rasd:InstanceID>
        <rasd:Parent>3</rasd:Parent><rasd:ResourceType>17</rasd:ResourceType></Item>
    </VirtualHardwareSection>
  </VirtualSystem>
</Envelope>)";

TEST(Ovf, ReadsTheSectionsByLocalName) {
  Envelope env = test::Must(Unmarshal(kDescriptor));
  ASSERT_EQ(env.References.size(), 1u);
  EXPECT_EQ(env.References[0].ID, "file1");
  EXPECT_EQ(env.References[0].Size, 1024u);
  ASSERT_TRUE(env.Disk);
  ASSERT_EQ(env.Disk->Disks.size(), 1u);
  EXPECT_EQ(env.Disk->Disks[0].CapacityAllocationUnits, "byte * 2^30");
  ASSERT_TRUE(env.DeploymentOption);
  EXPECT_FALSE(env.DeploymentOption->Configuration[0].Default);
  EXPECT_EQ(env.DeploymentOption->Configuration[1].Default, true);
  ASSERT_TRUE(env.VirtualSystem);
  EXPECT_EQ(env.VirtualSystem->OperatingSystem.at(0).OSType, "otherLinux64Guest");
  EXPECT_EQ(env.VirtualSystem->OperatingSystem.at(0).ID, 94);
  const VirtualHardwareSection& hw = env.VirtualSystem->VirtualHardware.at(0);
  EXPECT_EQ(hw.System->VirtualSystemType, "holcfg-11");
  ASSERT_EQ(hw.Item.size(), 2u);
  EXPECT_EQ(hw.Item[0].Configuration, "large");
  EXPECT_EQ(hw.Item[0].VirtualQuantity, 4u);
  EXPECT_FALSE(hw.Item[1].Configuration);
  EXPECT_EQ(hw.Item[1].HostResource, std::vector<std::string>{"ovf:/disk/vmdisk1"});
  EXPECT_EQ(hw.Item[1].Parent, "3");
  EXPECT_FALSE(env.Network);
}

TEST(Ovf, RefusesWhatDoesNotRead) {
  struct Case {
    std::string_view name, text, error;
  };
  const Case cases[] = {
      {"not XML", "<Envelope><VirtualSystem></Envelope>", "XML syntax error"},
      {"empty", "", "XML syntax error"},
      {"bad number", "<Envelope><References><File id='f' size='big'/></References></Envelope>", "size: invalid number"},
      {"bad flag", "<Envelope><DiskSection required='maybe'/></Envelope>", "required: invalid boolean"},
  };
  for (const Case& c : cases) {
    auto env = Unmarshal(c.text);
    ASSERT_FALSE(env.has_value()) << c.name;
    EXPECT_NE(env.error().Message().find(c.error), std::string::npos) << c.name << ": " << env.error().Message();
  }
}

}  // namespace
}  // namespace zt::trelkit::ovf
