#include <gtest/gtest.h>

#include "k8sapis/meta/convert.h"
#include "k8sapis/persistor-operator/pkg/apis/psp/v1beta1/types.h"

namespace zt::k8sapis::persistor_operator::pkg::apis::psp::v1beta1 {
namespace {

using meta::ToJSONText;

TEST(PspRecords, JSONForm) {
  ResourceCheckReport report;
  report.ObjectMeta.Name = "n1-entermaintenancemode-datamigration";
  VolumeGroup group;
  PersistenceInstanceInfoSpec info;
  info.InstanceID = "i";
  info.ServiceID = "s";
  info.Replicas.emplace();
  info.Replicas->push_back(std::nullopt);
  info.Replicas->push_back(Replica{.Name = "r1", .Volumes = std::vector<std::string>{}});
  PSPRecencyRequestSpec recency{.InstanceID = "i", .ServiceID = "s"};
  StatefulDrainNode drain;
  drain.Spec.NodeName = "n1";
  ResourceCheck check;
  check.Spec.Entities = std::vector<ResourceCheckEntity>{{.Id = "n1", .Type = std::string(ResourceCheckEntityHostSystem)}};
  check.Status.ReconcileStatus = std::string(ResourceCheckRecStatusSuccess);
  PVCDisruptionBudgetSpec budget;
  ResourceCheckReportList reports;
  ResourceCheckReportList empty_items;
  empty_items.Items.emplace();

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"report without entities", ToJSONText(report),
       R"({"metadata":{"name":"n1-entermaintenancemode-datamigration","creationTimestamp":null},)"
       R"("spec":{"operation":"","entities":null,"maintenanceAction":"","status":"","timestamp":null}})"},
      {"volume group writes false", ToJSONText(group), R"({"storagePoolAntiAffinityRequired":false})"},
      {"absent replica written as null", ToJSONText(info),
       R"({"instanceId":"i","serviceId":"s","replicas":[null,{"name":"r1"}]})"},
      {"recency keys end in ID", ToJSONText(recency), R"({"instanceID":"i","serviceID":"s"})"},
      {"empty status is an object", ToJSONText(drain),
       R"({"metadata":{"creationTimestamp":null},"spec":{"nodeName":"n1"},"status":{}})"},
      {"check with entity and status", ToJSONText(check),
       R"({"metadata":{"creationTimestamp":null},"spec":{"entities":[{"id":"n1","type":"HostSystem"}]},)"
       R"("status":{"reconcileStatus":"Success"}})"},
      {"budget writes every key", ToJSONText(budget),
       R"({"maxUnavailable":0,"storageClassName":"","storagePoolAntiAffinityRequired":false})"},
      {"absent items are null", ToJSONText(reports), R"({"metadata":{},"items":null})"},
      {"empty items are []", ToJSONText(empty_items), R"({"metadata":{},"items":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(PspRecords, RoundTripAndDeepCopy) {
  PersistenceInstanceInfo info;
  info.TypeMeta = {"PersistenceInstanceInfo", "psp.zeltor.brannix.example/v1beta1"};
  info.ObjectMeta.Name = "pi";
  info.ObjectMeta.Labels = std::map<std::string, std::string>{{"a", "b"}};
  info.Spec.Replicas = std::vector<std::optional<Replica>>{std::nullopt, Replica{.Name = "r"}};
  info.Spec.VolumeGroups = std::vector<std::optional<VolumeGroup>>{
      VolumeGroup{.StorageClass = "sc", .Volumes = std::vector<std::optional<Volume>>{Volume{.Name = "v", .Size = 3}}}};
  info.Status.PIIStatus = "Healthy";

  auto back = meta::FromJSONText<PersistenceInstanceInfo>(ToJSONText(info));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, info);

  PersistenceInstanceInfo copy;
  info.DeepCopyInto(copy);
  (*copy.ObjectMeta.Labels)["a"] = "changed";
  (*copy.Spec.Replicas)[1]->Name = "changed";
  EXPECT_EQ((*info.ObjectMeta.Labels)["a"], "b");
  EXPECT_EQ((*info.Spec.Replicas)[1]->Name, "r");
  EXPECT_FALSE((*copy.Spec.Replicas)[0].has_value());

  auto obj = meta::DeepCopyObject(&info);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetObjectMeta()->Name, "pi");
  EXPECT_EQ(meta::DeepCopyObject<PersistenceInstanceInfo>(nullptr), nullptr);

  ResourceCheckSpec absent, present_empty;
  present_empty.Entities.emplace();
  EXPECT_FALSE(absent.DeepCopy().Entities.has_value());
  ASSERT_TRUE(present_empty.DeepCopy().Entities.has_value());
  EXPECT_TRUE(present_empty.DeepCopy().Entities->empty());
}

TEST(PspRecords, KindRegistry) {
  meta::Scheme scheme;
  ASSERT_TRUE(AddToScheme(scheme).has_value());
  EXPECT_EQ(SchemeBuilder().Size(), 9u);
  const std::vector<std::string> kinds = {"DrainRequest", "PersistenceInstanceInfo", "PersistenceServiceConfiguration",
                                          "PSPRecencyRequest", "PVCDisruptionBudget", "ResourceCheck",
                                          "ResourceCheckReport", "StatefulDrainNode", "StatefulReadyNode"};
  for (const auto& k : kinds) {
    EXPECT_TRUE(scheme.Recognizes({"psp.zeltor.brannix.example", "v1beta1", k})) << k;
    EXPECT_TRUE(scheme.Recognizes({"psp.zeltor.brannix.example", "v1beta1", k + "List"})) << k;
  }
  EXPECT_TRUE(scheme.Recognizes({"psp.zeltor.brannix.example", "v1beta1", "ListOptions"}));
  EXPECT_TRUE(scheme.Recognizes({"", "v1", "Status"}));
  auto gvk = scheme.KindFor<StatefulDrainNodeList>();
  ASSERT_TRUE(gvk.has_value());
  EXPECT_EQ(gvk->Kind, "StatefulDrainNodeList");
  auto res = scheme.Resource({"psp.zeltor.brannix.example", "v1beta1", "ResourceCheckReport"});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->Plural, "resourcecheckreports");
  EXPECT_TRUE(res->Namespaced);
  EXPECT_FALSE(res->StatusSubresource);
  auto made = scheme.New({"psp.zeltor.brannix.example", "v1beta1", "ResourceCheck"});
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(dynamic_cast<ResourceCheck*>(made->get()), nullptr);
}

}  // namespace
}  // namespace zt::k8sapis::persistor_operator::pkg::apis::psp::v1beta1
