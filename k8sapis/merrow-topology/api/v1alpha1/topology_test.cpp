#include <gtest/gtest.h>

#include "k8sapis/merrow-topology/api/v1alpha1/types.h"
#include "k8sapis/meta/convert.h"

namespace zt::k8sapis::merrow_topology::api::v1alpha1 {
namespace {

TEST(Topology, JSONFormRegistryAndCopy) {
  AvailabilityZone none;
  none.ObjectMeta.Name = "brannix-system-legacy";
  none.Spec.Namespaces.emplace();
  AvailabilityZone zone;
  zone.ObjectMeta.Name = "zone-a";
  zone.Spec.ClusterComputeResourceMoId = "domain-c1";
  zone.Spec.ClusterComputeResourceMoIDs = std::vector<std::string>{"domain-c1", "domain-c2"};
  zone.Spec.Namespaces = std::map<std::string, NamespaceInfo>{{"ns1", {.PoolMoId = "resgroup-1", .FolderMoId = "group-v1"}}};
  EXPECT_EQ(meta::ToJSONText(none),
            R"({"metadata":{"name":"brannix-system-legacy","creationTimestamp":null},"spec":{},"status":{}})");
  EXPECT_EQ(meta::ToJSONText(zone),
            R"({"metadata":{"name":"zone-a","creationTimestamp":null},"spec":{"clusterComputeResourceMoId":"domain-c1",)"
            R"("clusterComputeResourceMoIDs":["domain-c1","domain-c2"],)"
            R"("namespaces":{"ns1":{"poolMoId":"resgroup-1","folderMoId":"group-v1"}}},"status":{}})");
  auto back = meta::FromUnstructured<AvailabilityZone>(meta::ToUnstructured(zone));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, zone);
  auto copy = zone.DeepCopy();
  copy.Spec.Namespaces->erase("ns1");
  EXPECT_EQ(zone.Spec.Namespaces->size(), 1u);

  meta::Scheme s;
  ASSERT_TRUE(AddToScheme(s).has_value());
  EXPECT_EQ(SchemeBuilder().Size(), 1u);
  auto r = s.Resource({"topology.merrow.brannix.example", "v1alpha1", "AvailabilityZone"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Plural, "availabilityzones");
  EXPECT_FALSE(r->Namespaced);
  EXPECT_EQ(GroupVersion.String(), "topology.merrow.brannix.example/v1alpha1");
}

}  // namespace
}  // namespace zt::k8sapis::merrow_topology::api::v1alpha1
