#include <gtest/gtest.h>

#include "k8sapis/guestwright-api/api/v1alpha1/methods.h"
#include "k8sapis/meta/convert.h"
#include "platform/k8s/client.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/k8sfake/resources.h"
#include "testing/support/support.h"

namespace zt::k8sapis::guestwright_api::api::v1alpha1 {
namespace {

using meta::ToJSONText;
using test::Must;

TEST(GuestwrightRecords, JSONForm) {
  VirtualMachine vm;
  VirtualMachineVolume vol{.Name = "disk"};
  VirtualMachineClass cls;
  cls.ObjectMeta.Name = "best-effort-small";
  cls.Spec.Hardware.Cpus = 2;
  cls.Spec.Hardware.Memory = {"4096Mi"};
  cls.Spec.Policies.Resources.Requests.Cpu = {"1000m"};
  VirtualMachineSetResourcePolicySpec policy;
  VirtualMachineService svc;
  svc.Spec.Type = "LoadBalancer";
  VirtualMachineClassBinding binding;
  binding.ClassRef = {.APIVersion = "guestwright.brannix.example/v1alpha1", .Kind = "VirtualMachineClass", .Name = "c"};
  VirtualMachineImageSpec image{.ProviderRef = {.Kind = "ContentLibraryProvider", .Name = "cl-1"}};
  Condition cond{.Type = "Ready", .Status = "True"};

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"empty VM", ToJSONText(vm),
       R"({"metadata":{"creationTimestamp":null},"spec":{"imageName":"","className":"","powerState":"",)"
       R"("resourcePolicyName":""},"status":{}})"},
      {"volume without sources", ToJSONText(vol), R"({"name":"disk"})"},
      {"class", ToJSONText(cls),
       R"({"metadata":{"name":"best-effort-small","creationTimestamp":null},"spec":{"hardware":{"cpus":2,)"
       R"("memory":"4096Mi","devices":{},"instanceStorage":{}},"policies":{"resources":{"requests":{"cpu":"1000m",)"
       R"("memory":"0"},"limits":{"cpu":"0","memory":"0"}}}},"status":{}})"},
      {"empty resource policy", ToJSONText(policy),
       R"({"resourcepool":{"reservations":{"cpu":"0","memory":"0"},"limits":{"cpu":"0","memory":"0"}},"folder":{}})"},
      {"service without ports", ToJSONText(svc),
       R"({"metadata":{"creationTimestamp":null},"spec":{"type":"LoadBalancer"},"status":{"loadBalancer":{}}})"},
      {"binding holds a reference", ToJSONText(binding),
       R"({"metadata":{"creationTimestamp":null},"classRef":{"apiVersion":"guestwright.brannix.example/v1alpha1",)"
       R"("kind":"VirtualMachineClass","name":"c"}})"},
      {"image spec", ToJSONText(image),
       R"({"type":"","imageID":"","providerRef":{"kind":"ContentLibraryProvider","name":"cl-1"},"productInfo":{},)"
       R"("osInfo":{}})"},
      {"condition", ToJSONText(cond), R"({"type":"Ready","status":"True","lastTransitionTime":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(GuestwrightRecords, MethodsAndCopies) {
  VirtualMachine vm;
  vm.ObjectMeta.Name = "vm1";
  EXPECT_EQ(NamespacedName(vm), "/vm1");
  vm.ObjectMeta.Namespace = "ns1";
  EXPECT_EQ(NamespacedName(vm), "ns1/vm1");
  VirtualMachineSetResourcePolicy pol;
  pol.ObjectMeta = {.Name = "p", .Namespace = "ns"};
  EXPECT_EQ(NamespacedName(pol), "ns/p");

  SetConditions(vm, Conditions{std::vector<Condition>{}});
  EXPECT_EQ(ToJSONText(vm.Status), "{}") << "an empty list is left out";
  EXPECT_TRUE(GetConditions(vm)->empty());
  Conditions absent;
  EXPECT_FALSE(Conditions(absent).has_value());
  SetConditions(vm, Conditions{std::vector<Condition>{{.Type = "Ready", .Status = "False"}}});
  auto copy = vm.DeepCopy();
  (*copy.Status.Conditions)[0].Status = "True";
  EXPECT_EQ((*GetConditions(vm))[0].Status, "False");

  vm.Spec.Volumes = std::vector<VirtualMachineVolume>{
      {.Name = "d", .PersistentVolumeClaim = PersistentVolumeClaimVolumeSource{
                        .ClaimName = "pvc", .InstanceVolumeClaim = InstanceVolumeClaimVolumeSource{"sc", {"10Gi"}}}},
      {.Name = "h", .HolvaneVolume = HolvaneVolumeSource{.Capacity = meta::ResourceList{{"ephemeral-storage", {"1Gi"}}}}}};
  vm.Spec.ReadinessProbe = Probe{.TCPSocket = TCPSocketAction{.Port = meta::IntOrString::FromInt(22)}, .PeriodSeconds = 5};
  auto back = meta::FromJSONText<VirtualMachine>(ToJSONText(vm));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, vm);
  EXPECT_NE(ToJSONText(vm).find(R"("persistentVolumeClaim":{"claimName":"pvc","instanceVolumeClaim":)"
                                R"({"storageClass":"sc","size":"10Gi"}})"),
            std::string::npos);
}

TEST(GuestwrightRecords, KindRegistry) {
  meta::Scheme s;
  ASSERT_TRUE(AddToScheme(s).has_value());
  EXPECT_EQ(SchemeBuilder().Size(), 9u);
  EXPECT_EQ(s.KnownKinds("guestwright.brannix.example", "v1alpha1").size(), 18u + 7u);  // kinds, lists, meta kinds
  EXPECT_FALSE(s.Resource({"guestwright.brannix.example", "v1alpha1", "VirtualMachineImage"})->Namespaced);
  EXPECT_EQ(s.Resource({"guestwright.brannix.example", "v1alpha1", "ContentSource"})->Plural, "");
}

// The service reaches this group through the generic client: records as unstructured objects.
TEST(GuestwrightRecords, GenericClientAgainstTheFake) {
  auto fake = Must(test::k8sfake::Fake::Start());
  meta::Scheme s;
  ASSERT_TRUE(AddToScheme(s).has_value());
  test::k8sfake::ServeResources(*fake, s);
  auto cfg = fake->Config();
  cfg.qps = 1000;
  cfg.burst = 1000;
  auto dyn = Must(platform::k8s::DynamicClient::Create(cfg));
  auto ctx = Context::Background();

  VirtualMachineClass cls;
  cls.TypeMeta = {"VirtualMachineClass", "guestwright.brannix.example/v1alpha1"};
  cls.ObjectMeta.Name = "small";
  cls.Spec.Hardware.Memory = {"2048Mi"};
  auto classes = dyn.Resource({"guestwright.brannix.example", "v1alpha1", "virtualmachineclasses"});
  Must(classes.Create(ctx, meta::ToUnstructured(cls)));
  auto read = Must(meta::FromUnstructured<VirtualMachineClass>(Must(classes.Get(ctx, "small"))));
  EXPECT_EQ(read.Spec, cls.Spec);
  EXPECT_FALSE(read.ObjectMeta.UID.empty());

  auto bindings = dyn.Resource({"guestwright.brannix.example", "v1alpha1", "virtualmachineclassbindings"}).Namespace("ns1");
  VirtualMachineClassBinding b;
  b.TypeMeta = {"VirtualMachineClassBinding", "guestwright.brannix.example/v1alpha1"};
  b.ObjectMeta.Name = "small";
  b.ClassRef = {.APIVersion = "guestwright.brannix.example/v1alpha1", .Kind = "VirtualMachineClass", .Name = "small"};
  Must(bindings.Create(ctx, meta::ToUnstructured(b)));
  auto list = Must(meta::FromUnstructured<VirtualMachineClassBindingList>(Must(bindings.List(ctx))));
  ASSERT_EQ(list.Items->size(), 1u);
  EXPECT_EQ((*list.Items)[0].ClassRef.Kind, "VirtualMachineClass");
}

}  // namespace
}  // namespace zt::k8sapis::guestwright_api::api::v1alpha1
