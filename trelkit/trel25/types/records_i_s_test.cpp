// The management-API records I to S: what their two schema files register, the fault families
// and the exact-record fault tests, and the wire form of the property-collector, retrieval and
// service-content records the service sends and reads.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/xml/value.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::types {
namespace records_i_s_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using xml::Kind;
using xml::TypeDescription;
using test::records::Found;
using test::records::SameLayout;
using test::records::TypeAttr;
using test::records::Xml;
using xml::Value;

constexpr std::string_view kIP = "trelkit/trel25/types/schema/records_i_p.trel";
constexpr std::string_view kQS = "trelkit/trel25/types/schema/records_q_s.trel";

// The declaration every typed element carries where no enclosing element made it.
const std::string& kXsi = test::records::kXsiDecl;

// The first element of text as a new value of type t; a decoding error ends the test.
Value Decode(const TypeDescription& t, std::string_view text) { return test::Must(test::records::Decode(t, text)); }

std::string_view WithoutSuffix(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : std::string_view();
}

// A fault twin "XFault" of the same layout as the registered fault X.
bool IsTwinRecord(std::string_view key, const TypeDescription& t) {
  const TypeDescription* x = Found(WithoutSuffix(key, "Fault"));
  return x != nullptr && x != &t && x->kind == Kind::kStruct && xml::InFamily(*x, desc::MethodFault) &&
         SameLayout(*x, t);
}

class RecordsIToSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }

  static std::vector<const Registration*> Of(std::string_view file) {
    std::vector<const Registration*> out;
    for (const Registration& r : Registrations()) {
      if (r.file == file) out.push_back(&r);
    }
    return out;
  }

  // The registered records that extend x directly, leaving out the twins of the same layout.
  static std::set<std::string_view> DirectChildren(const TypeDescription& x) {
    std::set<std::string_view> out;
    for (const Registration& r : Registrations()) {
      if (r.type->kind == Kind::kStruct && r.type->base == &x && r.type->name == r.key &&
          !IsTwinRecord(r.key, *r.type)) {
        out.insert(r.key);
      }
    }
    return out;
  }
};

// ---- Registrations ---------------------------------------------------------------------------

struct KindCounts {
  int data = 0, events = 0, faults = 0, twin_records = 0, twin_families = 0, methods = 0, task_methods = 0,
      requests = 0, total = 0;
  bool operator==(const KindCounts&) const = default;
};

void PrintTo(const KindCounts& c, std::ostream* os) {
  *os << "data " << c.data << ", events " << c.events << ", faults " << c.faults << ", twin records "
      << c.twin_records << ", twin families " << c.twin_families << ", methods " << c.methods << " ("
      << c.task_methods << " _Task), requests " << c.requests << ", total " << c.total;
}

// Sorts the keys of one file by what they stand for, checking the pairing rules on the way: every
// fault has its twin, every method record its request record of the same layout.
KindCounts Classify(const std::vector<const Registration*>& regs) {
  KindCounts c;
  std::set<std::string_view> keys;
  for (const Registration* r : regs)
    keys.insert(r->key);
  for (const Registration* r : regs) {
    const std::string_view key = r->key;
    const TypeDescription& t = *r->type;
    SCOPED_TRACE(std::string(key));
    ++c.total;
    if (t.kind == Kind::kInterface) {
      // A twin that stands for the family of X: its values are X or records extending X.
      const TypeDescription* x = Found(WithoutSuffix(key, "Fault"));
      EXPECT_NE(x, nullptr);
      if (x == nullptr) continue;
      EXPECT_EQ(t.elem, x);
      EXPECT_TRUE(keys.contains(x->name)) << "the fault and its twin stand in one file";
      ++c.twin_families;
      continue;
    }
    EXPECT_EQ(t.kind, Kind::kStruct);
    EXPECT_EQ(t.name, key);
    const bool has_this = !t.fields.empty() && t.fields[0].tag == "_this" && t.base == nullptr;
    if (key.ends_with("RequestType")) {
      EXPECT_TRUE(has_this);
      EXPECT_FALSE(key.ends_with("_TaskRequestType"));
      ++c.requests;
    } else if (has_this) {
      ++c.methods;
      std::string req(key);
      if (key.ends_with("_Task")) {
        ++c.task_methods;
        req.resize(req.size() - 5);
      }
      req += "RequestType";
      const TypeDescription* rt = Found(req);
      EXPECT_TRUE(keys.contains(req)) << req;
      EXPECT_TRUE(rt != nullptr && rt != &t && SameLayout(*rt, t)) << req;
    } else if (xml::InFamily(t, desc::MethodFault)) {
      if (IsTwinRecord(key, t)) {
        ++c.twin_records;
      } else {
        ++c.faults;
        const std::string twin = std::string(key) + "Fault";
        EXPECT_TRUE(keys.contains(twin)) << "no twin " << twin;
      }
    } else if (xml::InFamily(t, desc::Event)) {
      ++c.events;
    } else {
      ++c.data;
    }
  }
  return c;
}

TEST_F(RecordsIToSTest, KeyCountsPerSubsystem) {
  const KindCounts ip = Classify(Of(kIP));
  EXPECT_EQ(ip, (KindCounts{.data = 222,
                            .events = 35,
                            .faults = 298,
                            .twin_records = 251,
                            .twin_families = 47,
                            .methods = 94,
                            .task_methods = 36,
                            .requests = 94,
                            .total = 1041}));
  const KindCounts qs = Classify(Of(kQS));
  EXPECT_EQ(qs, (KindCounts{.data = 95,
                            .events = 25,
                            .faults = 85,
                            .twin_records = 76,
                            .twin_families = 9,
                            .methods = 316,
                            .task_methods = 51,
                            .requests = 316,
                            .total = 922}));
}

TEST_F(RecordsIToSTest, KeysSpanTheirLettersAndNoneIsTwiceInSubsystemsThreeToSeven) {
  // In byte order the first and the last key of each file are the ends of its letter range.
  struct Range {
    std::string_view file, first, last;
  } ranges[] = {{kIP, "ID", "PutUsbScanCodesRequestType"}, {kQS, "QuarantineModeFault", "SystemEventInfo"}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::string(r.file));
    auto regs = Of(r.file);
    ASSERT_FALSE(regs.empty());
    EXPECT_EQ(regs.front()->key, r.first);
    EXPECT_EQ(regs.back()->key, r.last);
  }

  // The core and the records A to S; each key once, and each resolving to its own registration
  // (a later entry under the same key would have replaced it).
  const std::set<std::string_view> files = {"trelkit/trel25/types/schema/core.trel",
                                            "trelkit/trel25/types/schema/placement.trel",
                                            "trelkit/trel25/types/schema/records_a_c.trel",
                                            "trelkit/trel25/types/schema/records_d_h.trel",
                                            kIP,
                                            kQS};
  std::map<std::string_view, std::string_view> owner;
  std::set<std::string_view> seen_files;
  for (const Registration& r : Registrations()) {
    if (!files.contains(r.file)) continue;
    seen_files.insert(r.file);
    auto [it, fresh] = owner.emplace(r.key, r.file);
    EXPECT_TRUE(fresh) << r.key << " in " << r.file << " and in " << it->second;
    EXPECT_EQ(Found(r.key), r.type) << r.key;
  }
  EXPECT_EQ(seen_files, files);
  EXPECT_EQ(owner.size(), 714u + 10u + 1311u + 1445u + 1041u + 922u);
}

TEST_F(RecordsIToSTest, Lookups) {
  enum Want { kNone, kRecord, kFamily };
  struct Case {
    std::string_view key;
    Want want;
    const TypeDescription* of;  // the record itself, the family's base, or the layout's record
  } cases[] = {
      {"ID", kRecord, &desc::ID},
      {"Id", kNone, nullptr},
      {"id", kNone, nullptr},
      {"ManagedObjectReference", kRecord, &desc::ManagedObjectReference},
      {"MethodFault", kRecord, &desc::MethodFault},
      {"MethodFaultFault", kFamily, &desc::MethodFault},
      {"InvalidArgumentFault", kFamily, &desc::InvalidArgument},
      {"NotAuthenticatedFault", kRecord, &desc::NotAuthenticated},
      {"InvalidStateFault", kFamily, &desc::InvalidState},
      {"InvalidPowerStateFault", kRecord, &desc::InvalidPowerState},
      {"NASDatastoreCreatedEvent", kRecord, &desc::NASDatastoreCreatedEvent},
      {"NamePasswordAuthentication", kRecord, &desc::NamePasswordAuthentication},
      {"PowerOnVM_Task", kRecord, &desc::PowerOnVMRequestType},
      {"PowerOnVMRequestType", kRecord, &desc::PowerOnVMRequestType},
      {"PowerOnVM", kNone, nullptr},
      {"PowerOnVM_TaskRequestType", kNone, nullptr},
      {"RuntimeFault", kRecord, &desc::RuntimeFault},
      {"RuntimeFaultFault", kFamily, &desc::RuntimeFault},
      {"SystemErrorFault", kRecord, &desc::SystemError},
      {"RequestCanceledFault", kRecord, &desc::RequestCanceled},
      {"RetrieveProperties", kRecord, &desc::RetrievePropertiesRequestType},
      {"RetrievePropertiesRequestType", kRecord, &desc::RetrievePropertiesRequestType},
      {"retrieveProperties", kNone, nullptr},
      {"RetrieveKmipServersStatus_Task", kRecord, &desc::RetrieveKmipServersStatusRequestType},
      {"RetrieveKmipServersStatusRequestType", kRecord, &desc::RetrieveKmipServersStatusRequestType},
      {"RetrieveKmipServersStatus_TaskRequestType", kNone, nullptr},
      {"trel25:RetrievePropertiesEx", kRecord, &desc::RetrievePropertiesExRequestType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    const TypeDescription* t = Found(c.key);
    switch (c.want) {
      case kNone:
        EXPECT_EQ(t, nullptr);
        break;
      case kRecord:
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, Kind::kStruct);
        // The record itself, or one of its own of the same layout (a twin, a method element).
        EXPECT_TRUE(t == c.of || SameLayout(*t, *c.of));
        break;
      case kFamily:
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, Kind::kInterface);
        EXPECT_EQ(t->elem, c.of);
        break;
    }
  }
  EXPECT_NE(Found("PowerOnVM_Task"), Found("PowerOnVMRequestType"));
  EXPECT_NE(Found("NotAuthenticatedFault"), &desc::NotAuthenticated);
  EXPECT_EQ(desc::SystemErrorFault.fields.back().tag, "reason");

  // A family twin takes every record of the family; IncompatibleSetting extends InvalidArgument.
  EXPECT_TRUE(xml::Implements(desc::InvalidArgumentFault, desc::IncompatibleSetting_ptr));
  EXPECT_TRUE(xml::Implements(desc::MethodFaultFault, desc::NotAuthenticated_ptr));
  EXPECT_FALSE(xml::Implements(desc::InvalidStateFault, desc::NotFound_ptr));

  // Fault twins that stand for the whole family of their fault, and twins that are records of
  // their fault's own layout.
  const std::string_view families[] = {"InsufficientResourcesFaultFault",
                                       "InvalidArgumentFault",
                                       "InvalidDatastoreFault",
                                       "InvalidLoginFault",
                                       "InvalidRequestFault",
                                       "InvalidStateFault",
                                       "InvalidVmConfigFault",
                                       "MigrationFaultFault",
                                       "MigrationFeatureNotSupportedFault",
                                       "NasConfigFaultFault",
                                       "NoPermissionFault",
                                       "NotSupportedFault",
                                       "PlatformConfigFaultFault",
                                       "RuntimeFaultFault",
                                       "SecurityErrorFault",
                                       "SnapshotFaultFault",
                                       "ReplicationFaultFault",
                                       "ResourceInUseFault",
                                       "RDMNotSupportedFault"};
  for (std::string_view key : families) {
    const TypeDescription* t = Found(key);
    ASSERT_NE(t, nullptr) << key;
    EXPECT_EQ(t->kind, Kind::kInterface) << key;
  }
  const std::string_view records[] = {
      "InvalidGuestLoginFault", "InvalidPowerStateFault", "ManagedObjectNotFoundFault",
      "NotAuthenticatedFault",  "NotFoundFault",          "NotImplementedFault",
      "RequestCanceledFault",   "SystemErrorFault"};
  for (std::string_view key : records) {
    const TypeDescription* t = Found(key);
    ASSERT_NE(t, nullptr) << key;
    EXPECT_TRUE(IsTwinRecord(key, *t)) << key;
  }
}

// ---- Families and exact fault tests ----------------------------------------------------------

TEST_F(RecordsIToSTest, FaultFamilies) {
  using Names = std::set<std::string_view>;
  struct Case {
    const TypeDescription& base;
    Names direct;
  } cases[] = {
      {desc::InvalidDatastore,
       {"DatastoreNotWritableOnHost", "InaccessibleDatastore", "InvalidDatastorePath"}},
      {desc::InvalidVmConfig,
       {"InvalidDeviceSpec", "SwapPlacementOverrideNotSupported", "TooManyDevices", "UnsupportedGuest",
        "VmWwnConflict"}},
      {desc::MigrationFeatureNotSupported,
       {"FullStorageSlipwayNotSupported", "IndependentDiskSlipwayNotSupported",
        "NonHomeRDMSlipwayNotSupported", "SlipwayAcrossNetworkNotSupported", "StorageSlipwayNotSupported",
        "UnsharedSwapSlipwayNotSupported"}},
      {desc::NasConfigFault,
       {"InvalidNasCredentials", "InvalidNetworkResource", "NasConnectionLimitReached",
        "NasSessionCredentialConflict", "NasVolumeNotMounted", "NetworkInaccessible",
        "NoPermissionOnNasVolume"}},
      {desc::PlatformConfigFault, {"InvalidBundle", "PatchInstallFailed", "PatchIntegrityError"}},
      {desc::InvalidLogin, {"InvalidClientCertificate", "PasswordExpired"}},
      {desc::NoPermission, {"NotAuthenticated"}},
      {desc::InvalidState,
       {"CannotPowerOffVmInCluster", "EncryptionKeyRequired", "InvalidDatastoreState", "InvalidHostState",
        "InvalidPowerState", "InvalidVmState", "MksConnectionLimitReached", "NoActiveHostInCluster",
        "OvfConsumerPowerOnFault", "QuestionPending", "VmPowerOnDisabled"}},
      {desc::InvalidArgument,
       {"IncompatibleSetting", "InvalidIndexArgument", "InvalidLoadwiseBehaviorForFtVm",
        "InvalidWardisConfigArgument", "InvalidWardisRestartPriorityForFtVm"}},
      {desc::InvalidRequest, {"InvalidType", "MethodNotFound"}},
      {desc::NotSupported, {"HostAccessRestrictedToManagementServer"}},
      {desc::SecurityError, {"NoPermission", "RestrictedVersion", "SolutionUserRequired"}},
      {desc::SnapshotFault,
       {"ApplicationQuiesceFault", "FilesystemQuiesceFault", "MemorySnapshotOnIndependentDisk",
        "MultipleSnapshotsNotSupported", "SnapshotDisabled", "SnapshotIncompatibleDeviceInVm",
        "SnapshotLocked", "SnapshotNoChange", "TooManySnapshotLevels"}},
      {desc::ReplicationFault,
       {"IncompatibleHostForVmReplication", "ReplicationConfigFault", "ReplicationIncompatibleWithFT",
        "ReplicationInvalidOptions", "ReplicationNotSupportedOnHost", "ReplicationVmFault"}},
      {desc::ResourceInUse, {"FilterInUse", "QuiesceDatastoreIOForHAFailed"}},
      {desc::RDMNotSupported, {"PhysCompatRDMNotSupported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base.name));
    EXPECT_EQ(DirectChildren(c.base), c.direct);
  }
  EXPECT_EQ(DirectChildren(desc::InsufficientResourcesFault).size(), 16u);
  EXPECT_EQ(DirectChildren(desc::MigrationFault).size(), 36u);
  const Names runtime = DirectChildren(desc::RuntimeFault);
  for (std::string_view n :
       {"ManagedObjectNotFound", "InvalidArgument", "InvalidRequest", "HostCommunication", "NotSupported",
        "NotImplemented", "MethodDisabled", "DatabaseError", "UnexpectedFault", "SecurityError",
        "SystemError", "RequestCanceled"}) {
    EXPECT_TRUE(runtime.contains(n)) << n;
  }

  // The record each of these families extends.
  struct Parent {
    const TypeDescription& rec;
    const TypeDescription& base;
  } parents[] = {
      {desc::RuntimeFault, desc::MethodFault},
      {desc::TrelxFault, desc::MethodFault},
      {desc::SecurityError, desc::RuntimeFault},
      {desc::NotFound, desc::TrelxFault},
      {desc::InvalidGuestLogin, desc::GuestOperationsFault},
      {desc::InvalidVmConfig, desc::VmConfigFault},
      {desc::RDMNotSupported, desc::DeviceNotSupported},
      {desc::NasConfigFault, desc::HostConfigFault},
      {desc::ManagedObjectNotFound, desc::RuntimeFault},
  };
  for (const Parent& p : parents)
    EXPECT_EQ(p.rec.base, &p.base) << p.rec.name;
  EXPECT_EQ(desc::MethodFault.base, nullptr);

  // A twin of the same layout extends the same base and so belongs to the same families, but it
  // is a record of its own and not of its fault's family.
  EXPECT_EQ(desc::RequestCanceledFault.base, &desc::RuntimeFault);
  EXPECT_TRUE(xml::InFamily(desc::NotAuthenticatedFault, desc::NoPermission));
  EXPECT_FALSE(xml::InFamily(desc::NotAuthenticatedFault, desc::NotAuthenticated));
}

// The service reacts to a fault by its exact record: a record that extends the tested fault does
// not match, and neither does the twin, which is a record type of its own.
TEST_F(RecordsIToSTest, FaultsAreTestedByTheirExactRecord) {
  const Value power =
      Decode(desc::LocalizedMethodFault,
             R"(<f xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
             R"(<fault xsi:type="InvalidPowerState"><existingState>poweredOff</existingState></fault>)"
             "</f>");
  const Value& fault = *power.FieldByName("Fault");
  EXPECT_TRUE(IsExactly(fault, desc::InvalidPowerState));
  EXPECT_FALSE(IsExactly(fault, desc::InvalidState));  // the guest-operation retry does not take it
  EXPECT_TRUE(IsInFamily(fault, desc::InvalidState));
  auto typed = InvalidPowerState::FromValue(fault);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->ExistingState, "poweredOff");
  EXPECT_EQ(typed->RequestedState, "");

  struct Case {
    const TypeDescription& rec;
    const TypeDescription& tested;
    bool match;
  } cases[] = {
      {desc::NotAuthenticated, desc::NotAuthenticated, true},
      {desc::NotAuthenticated, desc::NoPermission, false},
      {desc::NoPermission, desc::NotAuthenticated, false},
      {desc::NotAuthenticatedFault, desc::NotAuthenticated, false},
      {desc::ManagedObjectNotFound, desc::ManagedObjectNotFound, true},
      {desc::ManagedObjectNotFoundFault, desc::ManagedObjectNotFound, false},
      {desc::InvalidState, desc::InvalidState, true},
      {desc::InvalidVmState, desc::InvalidState, false},
      {desc::IncompatibleSetting, desc::InvalidArgument, false},
      {desc::NotFound, desc::NotFound, true},
      {desc::InvalidGuestLogin, desc::InvalidGuestLogin, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name) + " tested as " + std::string(c.tested.name));
    const Value handle = MakeHandle(desc::BaseMethodFault, Value::Zero(c.rec));
    EXPECT_EQ(IsExactly(handle, c.tested), c.match);
  }
}

// "Is fault X", on top of the exact test: X itself or its twin record of X's layout, and nothing
// else of either family.
TEST_F(RecordsIToSTest, IsFaultTakesTheTwinAndNothingElse) {
  struct Case {
    const TypeDescription& rec;
    const TypeDescription& tested;
    bool match;
  } cases[] = {
      {desc::NotAuthenticated, desc::NotAuthenticated, true},
      {desc::NotAuthenticatedFault, desc::NotAuthenticated, true},
      {desc::ManagedObjectNotFoundFault, desc::ManagedObjectNotFound, true},
      {desc::SystemErrorFault, desc::SystemError, true},
      {desc::IncompatibleSettingFault, desc::IncompatibleSetting, true},
      {desc::NotAuthenticated, desc::NoPermission, false},
      {desc::NoPermission, desc::NotAuthenticated, false},
      {desc::NotAuthenticatedFault, desc::NoPermission, false},
      {desc::IncompatibleSetting, desc::InvalidArgument, false},
      {desc::IncompatibleSettingFault, desc::InvalidArgument, false},
      {desc::InvalidVmState, desc::InvalidState, false},
      {desc::InvalidState, desc::NotAuthenticated, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name) + " tested as " + std::string(c.tested.name));
    const Value rec = Value::Zero(c.rec);
    EXPECT_EQ(IsFault(rec, c.tested), c.match);
    EXPECT_EQ(IsFault(MakeHandle(desc::BaseMethodFault, rec), c.tested), c.match);
    // The exact test keeps the twin apart.
    EXPECT_EQ(IsExactly(rec, c.tested), &c.rec == &c.tested);
  }
  EXPECT_FALSE(IsFault(Value(), desc::NotAuthenticated));
  EXPECT_FALSE(IsFault(Value::Zero(desc::BaseMethodFault), desc::MethodFault));
}

// ---- Encodings -------------------------------------------------------------------------------

Value Selection(std::string name) {
  Value s = Value::Zero(desc::SelectionSpec);
  s.FieldByName("Name")->SetStr(std::move(name));
  return MakeHandle(desc::BaseSelectionSpec, std::move(s));
}

TEST_F(RecordsIToSTest, RetrievePropertiesExBytes) {
  // A traversal down the folder tree that names itself again, as the inventory reads build it.
  TraversalSpec folders{.Name = "visitFolders", .Type = "Folder", .Path = "childEntity", .Skip = false};
  folders.SelectSet.push_back(Selection("visitFolders"));
  ObjectSpec start{.Obj = {"Folder", "group-d1"}, .Skip = true};
  start.SelectSet.push_back(MakeHandle(desc::BaseSelectionSpec, folders.ToValue()));
  PropertyFilterSpec filter;
  filter.PropSet.push_back(PropertySpec{.Type = "VirtualMachine", .PathSet = {"name", "runtime.powerState"}});
  filter.ObjectSet.push_back(std::move(start));
  RetrievePropertiesEx req{.This = {"PropertyCollector", "propertyCollector"}, .SpecSet = {filter}};

  const std::string head =
      R"(<RetrievePropertiesEx><_this type="PropertyCollector">propertyCollector</_this>)"
      "<specSet>"
      "<propSet><type>VirtualMachine</type><pathSet>name</pathSet><pathSet>runtime.powerState</pathSet></"
      "propSet>"
      R"(<objectSet><obj type="Folder">group-d1</obj><skip>true</skip>)"
      "<selectSet " +
      kXsi + TypeAttr("TraversalSpec") +
      "><name>visitFolders</name><type>Folder</type><path>childEntity</path><skip>false</skip>"
      "<selectSet " +
      TypeAttr("SelectionSpec") +
      "><name>visitFolders</name></selectSet>"
      "</selectSet></objectSet></specSet>";
  // Options left at zero: an empty element, always.
  EXPECT_EQ(Xml(req.ToValue()), head + "<options></options></RetrievePropertiesEx>");

  Value with_max = req.ToValue();
  with_max.FieldByName("Options")->FieldByName("MaxObjects")->SetInt(100);
  EXPECT_EQ(Xml(with_max), head + "<options><maxObjects>100</maxObjects></options></RetrievePropertiesEx>");

  // The method element is a record of its own with its request record's layout.
  EXPECT_EQ(req.ToValue().Type(), &desc::RetrievePropertiesEx);
  EXPECT_TRUE(SameLayout(desc::RetrievePropertiesEx, desc::RetrievePropertiesExRequestType));
}

TEST_F(RecordsIToSTest, PropertyCollectorPresence) {
  Value no_skip = ObjectSpec{.Obj = {"Datacenter", "datacenter-3"}}.ToValue();
  Value sel_only = ObjectSpec{.Obj = {"Datacenter", "datacenter-3"}, .Skip = true}.ToValue();
  sel_only.FieldByName("SelectSet")->MutableItems().push_back(Selection(""));
  Value filter = Value::Zero(desc::PropertyFilterSpec);
  struct Case {
    const char* what;
    Value v;
    std::string want;
  } cases[] = {
      {"skip unset", no_skip, R"(<ObjectSpec><obj type="Datacenter">datacenter-3</obj></ObjectSpec>)"},
      {"skip false", ObjectSpec{.Obj = {"Datacenter", "datacenter-3"}, .Skip = false}.ToValue(),
       R"(<ObjectSpec><obj type="Datacenter">datacenter-3</obj><skip>false</skip></ObjectSpec>)"},
      {"skip true, a selection without name", sel_only,
       R"(<ObjectSpec><obj type="Datacenter">datacenter-3</obj><skip>true</skip>)"
       "<selectSet " +
           kXsi + TypeAttr("SelectionSpec") + "></selectSet></ObjectSpec>"},
      {"all true, no paths", PropertySpec{.Type = "Folder", .All = true}.ToValue(),
       "<PropertySpec><type>Folder</type><all>true</all></PropertySpec>"},
      {"all false, one path per extension key",
       PropertySpec{
           .Type = "ExtensionManager", .All = false, .PathSet = {R"(extensionList["com.example.a"])"}}
           .ToValue(),
       "<PropertySpec><type>ExtensionManager</type><all>false</all>"
       "<pathSet>extensionList[&#34;com.example.a&#34;]</pathSet></PropertySpec>"},
      {"all unset, empty path list", PropertySpec{.Type = "VirtualMachine"}.ToValue(),
       "<PropertySpec><type>VirtualMachine</type></PropertySpec>"},
      {"an empty path is still an item", PropertySpec{.Type = "Folder", .PathSet = {""}}.ToValue(),
       "<PropertySpec><type>Folder</type><pathSet></pathSet></PropertySpec>"},
      {"empty filter", filter, "<PropertyFilterSpec></PropertyFilterSpec>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Xml(c.v), c.want);
  }
}

TEST_F(RecordsIToSTest, ServiceContentAndWaitRequests) {
  const RetrieveServiceContent rsc{.This = {"ServiceInstance", "ServiceInstance"}};
  EXPECT_EQ(Xml(rsc.ToValue()),
            R"(<RetrieveServiceContent><_this type="ServiceInstance">ServiceInstance</_this>)"
            "</RetrieveServiceContent>");
  // As the body writes it: the method element in the management API's namespace.
  std::string body;
  xml::StringWriter w(body);
  xml::Encoder enc(w);
  xml::StartElement start{.Name = {"urn:trel25", "RetrieveServiceContent"}, .Attr = {}};
  ASSERT_TRUE(enc.EncodeElement(rsc.ToValue(), start).has_value());
  EXPECT_EQ(body,
            R"(<RetrieveServiceContent xmlns="urn:trel25"><_this type="ServiceInstance">ServiceInstance)"
            "</_this></RetrieveServiceContent>");

  const std::string self = R"(<_this type="PropertyCollector">session[52b1]7f3e</_this>)";
  WaitForUpdatesEx first{.This = {"PropertyCollector", "session[52b1]7f3e"}};
  WaitForUpdatesEx next = first;
  next.Version = "12";
  next.Options = WaitOptions{.MaxWaitSeconds = 0};
  WaitForUpdatesEx unbounded = first;
  unbounded.Options = WaitOptions{};
  struct Case {
    const char* what;
    const WaitForUpdatesEx& req;
    std::string want;
  } cases[] = {
      {"first call, no options", first, "<WaitForUpdatesEx>" + self + "</WaitForUpdatesEx>"},
      {"a version, a wait of zero seconds", next,
       "<WaitForUpdatesEx>" + self +
           "<version>12</version><options><maxWaitSeconds>0</maxWaitSeconds></options></WaitForUpdatesEx>"},
      {"options with nothing set", unbounded,
       "<WaitForUpdatesEx>" + self + "<options></options></WaitForUpdatesEx>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Xml(c.req.ToValue()), c.want);
    auto back = WaitForUpdatesEx::FromValue(Decode(desc::WaitForUpdatesEx, c.want));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.req);
  }
}

// "optional": written only when set, and then also when false or 0; "omit-empty": written only
// when not empty; no mark: always written.
TEST_F(RecordsIToSTest, OptionalAndOmitEmptyElements) {
  Value alloc = Value::Zero(desc::ResourceAllocationInfo);
  const std::string none = Xml(alloc);
  alloc.FieldByName("ExpandableReservation")->SetElem(Value::OfBool(xml::boolType, false));
  alloc.FieldByName("Limit")->SetElem(Value::OfInt(xml::int64Type, 0));
  const std::string set_zero = Xml(alloc);

  InvalidPowerState ips{.ExistingState = "poweredOff"};
  Value result = Value::Zero(desc::RetrieveResult);
  Value http = Value::Zero(desc::SessionManagerHttpServiceRequestSpec);
  Value lmf =
      LocalizedMethodFault{.Fault = MakeHandle(desc::BaseMethodFault, Value::Zero(desc::RequestCanceled))}
          .ToValue();
  Value upgrade = Value::Zero(desc::SystemError);
  upgrade.FieldByName("Reason")->SetStr("Upgrade failed");
  Value failed = LocalizedMethodFault{.Fault = MakeHandle(desc::BaseMethodFault, upgrade),
                                      .LocalizedMessage = "Upgrade failed"}
                     .ToValue();
  Value perm = Value::Zero(desc::Permission);
  perm.FieldByName("Principal")->SetStr("ops");
  perm.FieldByName("RoleId")->SetInt(-1);
  NotAuthenticated na{.Object = {"Folder", "group-d1"}, .PrivilegeId = "System.View"};

  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"optional, unset", none, "<ResourceAllocationInfo></ResourceAllocationInfo>"},
      {"optional, set to false and 0", set_zero,
       "<ResourceAllocationInfo><expandableReservation>false</expandableReservation><limit>0</limit>"
       "</ResourceAllocationInfo>"},
      {"omit-empty text beside an always-written one", Xml(ips.ToValue()),
       "<InvalidPowerState><existingState>poweredOff</existingState></InvalidPowerState>"},
      {"empty token, no objects", Xml(result), "<RetrieveResult></RetrieveResult>"},
      {"url always, method only when not empty", Xml(http),
       "<SessionManagerHttpServiceRequestSpec><url></url></SessionManagerHttpServiceRequestSpec>"},
      {"no localized message, the fault still typed", Xml(lmf),
       "<LocalizedMethodFault><fault " + kXsi + TypeAttr("RequestCanceled") +
           "></fault></LocalizedMethodFault>"},
      {"the upgrade failure", Xml(failed),
       "<LocalizedMethodFault><fault " + kXsi + TypeAttr("SystemError") +
           "><reason>Upgrade failed</reason></fault><localizedMessage>Upgrade failed</localizedMessage>"
           "</LocalizedMethodFault>"},
      {"reason always", Xml(Value::Zero(desc::SystemError)), "<SystemError><reason></reason></SystemError>"},
      {"no entity, false written", Xml(perm),
       "<Permission><principal>ops</principal><group>false</group><roleId>-1</roleId>"
       "<propagate>false</propagate></Permission>"},
      {"the fields of NoPermission and nothing else", Xml(na.ToValue()),
       R"(<NotAuthenticated><object type="Folder">group-d1</object><privilegeId>System.View</privilegeId>)"
       "</NotAuthenticated>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// ---- Decodings -------------------------------------------------------------------------------

constexpr std::string_view kResult =
    R"(<returnval xmlns="urn:trel25" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
    "<token>4</token>"
    R"(<objects><obj type="VirtualMachine">vm-42</obj>)"
    R"(<propSet><name>name</name><val xsi:type="xsd:string">cp-vm &amp; 1</val></propSet>)"
    R"(<propSet><name>overallStatus</name><val xsi:type="ManagedEntityStatus">yellow</val></propSet>)"
    R"(<propSet><name>datastore</name><val xsi:type="ArrayOfManagedObjectReference">)"
    R"(<ManagedObjectReference type="Datastore">datastore-11</ManagedObjectReference>)"
    R"(<ManagedObjectReference type="Datastore">datastore-12</ManagedObjectReference></val></propSet>)"
    R"(<propSet><name>config.cpuAllocation</name><val xsi:type="ResourceAllocationInfo">)"
    "<reservation>0</reservation><expandableReservation>false</expandableReservation><limit>-1</limit>"
    "<shares><shares>1000</shares><level>normal</level></shares></val></propSet>"
    R"(<propSet><name>summary.quickStats.overallCpuUsage</name><val xsi:type="xsd:int">42</val></propSet>)"
    R"(<propSet><name>parent</name><val xsi:type="ManagedObjectReference" type="Folder">group-v3</val></propSet>)"
    "<propSet><name>untyped</name><val>text</val></propSet>"
    "<missingSet><path>config.extraConfig</path><fault>"
    R"(<fault xsi:type="NoPermission"><object type="VirtualMachine">vm-42</object>)"
    "<privilegeId>System.Read</privilegeId></fault>"
    "<localizedMessage>Permission to perform this operation was "
    "denied.</localizedMessage></fault></missingSet>"
    "</objects>"
    R"(<objects><obj type="VirtualMachine">vm-43</obj></objects>)"
    "</returnval>";

TEST_F(RecordsIToSTest, RetrieveResultWithTypedPropertyValues) {
  const Value v = Decode(desc::RetrieveResult, kResult);
  auto result = RetrieveResult::FromValue(v);
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(result->Token, "4");
  ASSERT_EQ(result->Objects.size(), 2u);
  const ObjectContent& vm = result->Objects[0];
  EXPECT_EQ(vm.Obj, (ManagedObjectReference{"VirtualMachine", "vm-42"}));
  ASSERT_EQ(vm.PropSet.size(), 7u);
  std::map<std::string, const Value*> val;
  for (const DynamicProperty& p : vm.PropSet) {
    ASSERT_EQ(p.Val.Type(), &desc::AnyType) << p.Name;
    val[p.Name] = p.Val.Elem();
  }

  ASSERT_NE(val["name"], nullptr);
  EXPECT_EQ(val["name"]->Type(), &xml::stringType);
  EXPECT_EQ(val["name"]->Str(), "cp-vm & 1");

  ASSERT_NE(val["overallStatus"], nullptr);
  EXPECT_EQ(val["overallStatus"]->Type(), &desc::ManagedEntityStatus);
  EXPECT_EQ(val["overallStatus"]->Str(), "yellow");

  ASSERT_NE(val["datastore"], nullptr);
  ASSERT_EQ(val["datastore"]->Type(), &desc::ArrayOfManagedObjectReference);
  const auto& refs = val["datastore"]->Field(0).Items();
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(ManagedObjectReference::FromValue(refs[1]).value(),
            (ManagedObjectReference{"Datastore", "datastore-12"}));

  const Value* cpu = val["config.cpuAllocation"];
  ASSERT_NE(cpu, nullptr);
  ASSERT_TRUE(IsExactly(*cpu, desc::ResourceAllocationInfo));
  ASSERT_FALSE(cpu->FieldByName("Reservation")->IsNil());
  EXPECT_EQ(cpu->FieldByName("Reservation")->Elem()->Int(), 0);
  ASSERT_FALSE(cpu->FieldByName("ExpandableReservation")->IsNil());
  EXPECT_FALSE(cpu->FieldByName("ExpandableReservation")->Elem()->Bool());
  EXPECT_EQ(cpu->FieldByName("Limit")->Elem()->Int(), -1);
  EXPECT_TRUE(cpu->FieldByName("OverheadLimit")->IsNil());
  const Value& shares = *cpu->FieldByName("Shares")->Elem();
  EXPECT_EQ(shares.FieldByName("Shares")->Int(), 1000);
  EXPECT_EQ(shares.FieldByName("Level")->Type(), &desc::SharesLevel);
  EXPECT_EQ(shares.FieldByName("Level")->Str(), "normal");

  ASSERT_NE(val["summary.quickStats.overallCpuUsage"], nullptr);
  EXPECT_EQ(val["summary.quickStats.overallCpuUsage"]->Type(), &xml::int32Type);
  EXPECT_EQ(val["summary.quickStats.overallCpuUsage"]->Int(), 42);

  ASSERT_NE(val["parent"], nullptr);
  EXPECT_EQ(ManagedObjectReference::FromValue(*val["parent"]).value(),
            (ManagedObjectReference{"Folder", "group-v3"}));
  EXPECT_EQ(val["untyped"], nullptr);  // no type attribute: the value stays absent

  // A property the server left out, with its fault.
  ASSERT_EQ(vm.MissingSet.size(), 1u);
  EXPECT_EQ(vm.MissingSet[0].FieldByName("Path")->Str(), "config.extraConfig");
  auto lmf = LocalizedMethodFault::FromValue(*vm.MissingSet[0].FieldByName("Fault"));
  ASSERT_TRUE(lmf.has_value());
  EXPECT_EQ(lmf->LocalizedMessage, "Permission to perform this operation was denied.");
  EXPECT_TRUE(IsExactly(lmf->Fault, desc::NoPermission));
  auto np = PartOf(lmf->Fault, desc::NoPermission);
  ASSERT_TRUE(np.has_value());
  EXPECT_EQ(np->FieldByName("PrivilegeId")->Str(), "System.Read");

  EXPECT_TRUE(result->Objects[1].PropSet.empty());
  EXPECT_TRUE(result->Objects[1].MissingSet.empty());
}

// Date-times at both ends of the years 0001 to 9999 (certificates and licences run to 9999-12-31)
// leave as their text and come back as the same instant, offset and text.
TEST_F(RecordsIToSTest, RetrieveResultWithDateTimesAtTheEndsOfTheRange) {
  namespace timex = platform::timex;
  const std::string texts[] = {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
                               "0000-12-31T23:00:00-01:00", "9999-12-31T23:59:59+14:00"};
  RetrieveResult result{.Token = "7", .Objects = {ObjectContent{.Obj = {"HostSystem", "host-9"}}}};
  for (const std::string& text : texts) {
    auto t = timex::ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().Message();
    result.Objects[0].PropSet.push_back(
        {.Name = "notAfter", .Val = MakeHandle(desc::AnyType, Value::OfTime(xml::timeType, *t))});
  }
  std::string want = "<RetrieveResult><token>7</token><objects><obj type=\"HostSystem\">host-9</obj>";
  for (const std::string& text : texts) {
    want += "<propSet><name>notAfter</name><val " + kXsi + TypeAttr("xsd:dateTime") + ">" + text + "</val></propSet>";
  }
  want += "</objects></RetrieveResult>";
  const std::string encoded = Xml(result.ToValue());
  ASSERT_EQ(encoded, want);

  auto back = RetrieveResult::FromValue(Decode(desc::RetrieveResult, encoded));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(Xml(back->ToValue()), encoded);
  ASSERT_EQ(back->Objects.size(), 1u);
  ASSERT_EQ(back->Objects[0].PropSet.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    const Value* got = back->Objects[0].PropSet[i].Val.Elem();
    const Value* sent = result.Objects[0].PropSet[i].Val.Elem();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->Type(), &xml::timeType);
    EXPECT_EQ(got->Time(), sent->Time());
  }
  // The first instant is the zero date-time however it was made.
  EXPECT_EQ(result.Objects[0].PropSet[1].Val.Elem()->Time(), std::nullopt);
  ASSERT_TRUE(back->Objects[0].PropSet[0].Val.Elem()->Time().has_value());
  EXPECT_EQ(*back->Objects[0].PropSet[0].Val.Elem()->Time(),
            (timex::ZonedTime{timex::kMaxDateTime.seconds, 0, 0}));
}

// The detail of a SOAP fault: one element of any registered fault, named by its type attribute.
extern const TypeDescription kDetailPtr;
const xml::FieldDescription kDetailFields[] = {
    {.name = "Fault", .type = &desc::AnyType, .tag = ",any,typeattr"}};
const TypeDescription kDetail{
    .kind = Kind::kStruct, .name = "", .display = "detail", .fields = kDetailFields, .pointer = &kDetailPtr};
const TypeDescription kDetailPtr{.kind = Kind::kPtr, .name = "", .display = "*detail", .elem = &kDetail};

TEST_F(RecordsIToSTest, NotAuthenticatedFaultDetail) {
  const Value detail =
      Decode(kDetail, R"(<detail xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
                      R"(<NotAuthenticatedFault xmlns="urn:trel25" xsi:type="NotAuthenticated">)"
                      R"(<object type="Folder">group-d1</object><privilegeId>System.View</privilegeId>)"
                      "</NotAuthenticatedFault></detail>");
  const Value& fault = *detail.FieldByName("Fault");
  ASSERT_FALSE(fault.IsNil());
  EXPECT_TRUE(IsExactly(fault, desc::NotAuthenticated));
  EXPECT_FALSE(IsExactly(fault, desc::NoPermission));
  EXPECT_TRUE(IsInFamily(fault, desc::SecurityError));
  auto na = NotAuthenticated::FromValue(*HeldRecord(fault));
  ASSERT_TRUE(na.has_value());
  EXPECT_EQ(na->Object, (ManagedObjectReference{"Folder", "group-d1"}));
  EXPECT_EQ(na->PrivilegeId, "System.View");
  EXPECT_FALSE(na->FaultCause.has_value());
  EXPECT_TRUE(na->FaultMessage.empty());
}

// Each cause of a chain decodes as the record its type attribute names; the chain ends at a fault
// without a cause.
TEST_F(RecordsIToSTest, FaultCauseChain) {
  const Value top = Decode(
      desc::LocalizedMethodFault,
      R"(<error xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">)"
      R"(<fault xsi:type="InvalidPowerState">)"
      R"(<faultCause><fault xsi:type="RequestCanceled"><faultCause><fault xsi:type="SystemError">)"
      "<reason>disk gone</reason></fault></faultCause></fault><localizedMessage>canceled</localizedMessage>"
      "</faultCause>"
      R"(<faultMessage><key>msg.power</key><arg><key>0</key><value xsi:type="xsd:string">vm-7</value></arg>)"
      "</faultMessage>"
      "<requestedState>poweredOn</requestedState><existingState>poweredOff</existingState></fault>"
      "<localizedMessage>The operation is not allowed in the current state.</localizedMessage></error>");
  std::vector<std::string_view> chain;
  const Value* fault = top.FieldByName("Fault");
  while (fault != nullptr) {
    auto part = PartOf(*fault, desc::MethodFault);
    ASSERT_TRUE(part.has_value());
    chain.push_back(part->Record().Type()->name);
    const Value& cause = *part->FieldByName("FaultCause");
    fault = cause.IsNil() ? nullptr : cause.Elem()->FieldByName("Fault");
  }
  EXPECT_EQ(chain, (std::vector<std::string_view>{"InvalidPowerState", "RequestCanceled", "SystemError"}));

  auto ips = InvalidPowerState::FromValue(*HeldRecord(*top.FieldByName("Fault")));
  ASSERT_TRUE(ips.has_value());
  EXPECT_EQ(ips->RequestedState, "poweredOn");
  ASSERT_TRUE(ips->FaultCause.has_value());
  EXPECT_EQ(ips->FaultCause->LocalizedMessage, "canceled");
  ASSERT_EQ(ips->FaultMessage.size(), 1u);
  EXPECT_EQ(ips->FaultMessage[0].Key, "msg.power");
  ASSERT_EQ(ips->FaultMessage[0].Arg.size(), 1u);
  EXPECT_EQ(ips->FaultMessage[0].Arg[0].FieldByName("Key")->Str(), "0");
  const Value& arg = *ips->FaultMessage[0].Arg[0].FieldByName("Value");
  ASSERT_FALSE(arg.IsNil());
  EXPECT_EQ(arg.Elem()->Str(), "vm-7");
}

TEST_F(RecordsIToSTest, ServiceContentReplyLeavesAbsentManagersUnset) {
  const Value v =
      Decode(desc::ServiceContent,
             R"(<returnval xmlns="urn:trel25"><rootFolder type="Folder">group-d1</rootFolder>)"
             R"(<propertyCollector type="PropertyCollector">propertyCollector</propertyCollector>)"
             "<about><name>Server</name><apiVersion>8.0.2.0</apiVersion></about>"
             R"(<sessionManager type="SessionManager">SessionManager</sessionManager></returnval>)");
  auto sc = ServiceContent::FromValue(v);
  ASSERT_TRUE(sc.has_value());
  EXPECT_EQ(sc->RootFolder, (ManagedObjectReference{"Folder", "group-d1"}));
  EXPECT_EQ(sc->PropertyCollector, (ManagedObjectReference{"PropertyCollector", "propertyCollector"}));
  EXPECT_EQ(sc->About.Name, "Server");
  ASSERT_TRUE(sc->SessionManager.has_value());
  EXPECT_EQ(sc->SessionManager->Value, "SessionManager");
  EXPECT_FALSE(sc->ViewManager.has_value());
  EXPECT_FALSE(sc->StorageQueryManager.has_value());

  // Written back: the unset managers write nothing, the root folder, collector and about always.
  ServiceContent bare;
  const std::string text = Xml(bare.ToValue());
  EXPECT_TRUE(text.starts_with(R"(<ServiceContent><rootFolder type=""></rootFolder>)"
                               R"(<propertyCollector type=""></propertyCollector><about>)"))
      << text;
  EXPECT_TRUE(text.ends_with("</about></ServiceContent>")) << text;
}

}  // namespace
}  // namespace records_i_s_test
}  // namespace zt::trelkit::trel25::types
