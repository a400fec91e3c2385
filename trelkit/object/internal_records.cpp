#include "trelkit/object/internal_records.h"

#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::object {
namespace desc {
namespace {

using TD = xml::TypeDescription;
using FD = xml::FieldDescription;
using xml::Kind;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace soap = ::zt::trelkit::trel25::soap;

constexpr std::string_view kFaultTag = "http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty";

constexpr FD kVirtualDiskInfo[] = {
    {.name = "Name", .type = &xml::stringType, .tag = "unit>name"},
    {.name = "DiskType", .type = &xml::stringType, .tag = "diskType"},
    {.name = "Parent", .type = &xml::stringType, .tag = "parent,omitempty"},
};
constexpr FD kArrayOfVirtualDiskInfo[] = {
    {.name = "VirtualDiskInfo", .type = &VirtualDiskInfo_list, .tag = "VirtualDiskInfo,omitempty"},
};

constexpr FD kQueryRequest[] = {
    {.name = "This", .type = &tdesc::ManagedObjectReference, .tag = "_this"},
    {.name = "Name", .type = &xml::stringType, .tag = "name"},
    {.name = "Datacenter", .type = &tdesc::ManagedObjectReference_ptr, .tag = "datacenter,omitempty"},
    {.name = "IncludeParents", .type = &xml::boolType, .tag = "includeParents"},
};
constexpr FD kChildRequest[] = {
    {.name = "This", .type = &tdesc::ManagedObjectReference, .tag = "_this"},
    {.name = "ChildName", .type = &xml::stringType, .tag = "childName"},
    {.name = "ChildDatacenter",
     .type = &tdesc::ManagedObjectReference_ptr,
     .tag = "childDatacenter,omitempty"},
    {.name = "ParentName", .type = &xml::stringType, .tag = "parentName"},
    {.name = "ParentDatacenter",
     .type = &tdesc::ManagedObjectReference_ptr,
     .tag = "parentDatacenter,omitempty"},
    {.name = "IsLinkedClone", .type = &xml::boolType, .tag = "isLinkedClone"},
};
constexpr FD kTaskResponse[] = {
    {.name = "Returnval", .type = &tdesc::ManagedObjectReference, .tag = "returnval"},
};
constexpr FD kQueryBody[] = {
    {.name = "Req",
     .type = &queryVirtualDiskInfoTaskRequest_ptr,
     .tag = "urn:internaltrel25 QueryVirtualDiskInfo_Task,omitempty"},
    {.name = "Res",
     .type = &queryVirtualDiskInfoTaskResponse_ptr,
     .tag = "urn:trel25 QueryVirtualDiskInfo_TaskResponse,omitempty"},
    {.name = "InternalRes",
     .type = &queryVirtualDiskInfoTaskResponse_ptr,
     .tag = "urn:internaltrel25 QueryVirtualDiskInfo_TaskResponse,omitempty"},
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = kFaultTag},
};
constexpr FD kChildBody[] = {
    {.name = "Req",
     .type = &createChildDiskTaskRequest_ptr,
     .tag = "urn:internaltrel25 CreateChildDisk_Task,omitempty"},
    {.name = "Res",
     .type = &createChildDiskTaskResponse_ptr,
     .tag = "urn:trel25 CreateChildDisk_TaskResponse,omitempty"},
    {.name = "InternalRes",
     .type = &createChildDiskTaskResponse_ptr,
     .tag = "urn:internaltrel25 CreateChildDisk_TaskResponse,omitempty"},
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = kFaultTag},
};

constexpr FD kDisabledMethodRequest[] = {
    {.name = "Method", .type = &xml::stringType, .tag = "method"},
    {.name = "Reason", .type = &xml::stringType, .tag = "reasonId"},
};
constexpr FD kDisableRequest[] = {
    {.name = "This", .type = &tdesc::ManagedObjectReference, .tag = "_this"},
    {.name = "Entity", .type = &tdesc::ManagedObjectReference_list, .tag = "entity"},
    {.name = "Method", .type = &DisabledMethodRequest_list, .tag = "method"},
    {.name = "Source", .type = &xml::stringType, .tag = "sourceId"},
    {.name = "Scope", .type = &xml::boolType, .tag = "sessionScope,omitempty"},
};
constexpr FD kEnableRequest[] = {
    {.name = "This", .type = &tdesc::ManagedObjectReference, .tag = "_this"},
    {.name = "Entity", .type = &tdesc::ManagedObjectReference_list, .tag = "entity"},
    {.name = "Method", .type = &tdesc::string_list, .tag = "method"},
    {.name = "Source", .type = &xml::stringType, .tag = "sourceId"},
};
constexpr FD kDisableBody[] = {
    {.name = "Req", .type = &disableMethodsRequest_ptr, .tag = "urn:internaltrel25 DisableMethods,omitempty"},
    {.name = "Res",
     .type = &disableMethodsResponse_ptr,
     .tag = "urn:trel25 DisableMethodsResponse,omitempty"},
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = kFaultTag},
};
constexpr FD kEnableBody[] = {
    {.name = "Req", .type = &enableMethodsRequest_ptr, .tag = "urn:internaltrel25 EnableMethods,omitempty"},
    {.name = "Res", .type = &enableMethodsResponse_ptr, .tag = "urn:trel25 EnableMethodsResponse,omitempty"},
    {.name = "Fault_", .type = &soap::FaultPtrType, .tag = kFaultTag},
};

}  // namespace

constinit const TD VirtualDiskInfo{.kind = Kind::kStruct,
                                   .name = "VirtualDiskInfo",
                                   .display = "object.VirtualDiskInfo",
                                   .fields = kVirtualDiskInfo,
                                   .pointer = &VirtualDiskInfo_ptr};
constinit const TD VirtualDiskInfo_ptr{
    .kind = Kind::kPtr, .name = "", .display = "*object.VirtualDiskInfo", .elem = &VirtualDiskInfo};
constinit const TD VirtualDiskInfo_list{
    .kind = Kind::kSlice, .name = "", .display = "[]object.VirtualDiskInfo", .elem = &VirtualDiskInfo};
constinit const TD arrayOfVirtualDiskInfo{.kind = Kind::kStruct,
                                          .name = "arrayOfVirtualDiskInfo",
                                          .display = "object.arrayOfVirtualDiskInfo",
                                          .fields = kArrayOfVirtualDiskInfo,
                                          .pointer = &arrayOfVirtualDiskInfo_ptr,
                                          .key = "ArrayOfVirtualDiskInfo"};
constinit const TD arrayOfVirtualDiskInfo_ptr{.kind = Kind::kPtr,
                                              .name = "",
                                              .display = "*object.arrayOfVirtualDiskInfo",
                                              .elem = &arrayOfVirtualDiskInfo};

#define ZT_OBJECT_RECORD(NAME, FIELDS)                                         \
  constinit const TD NAME{.kind = Kind::kStruct,                               \
                          .name = #NAME,                                       \
                          .display = "object." #NAME,                          \
                          .fields = FIELDS,                                    \
                          .pointer = &NAME##_ptr};                             \
  constinit const TD NAME##_ptr {                                              \
    .kind = Kind::kPtr, .name = "", .display = "*object." #NAME, .elem = &NAME \
  }

ZT_OBJECT_RECORD(queryVirtualDiskInfoTaskRequest, kQueryRequest);
ZT_OBJECT_RECORD(queryVirtualDiskInfoTaskResponse, kTaskResponse);
ZT_OBJECT_RECORD(createChildDiskTaskRequest, kChildRequest);
ZT_OBJECT_RECORD(createChildDiskTaskResponse, kTaskResponse);
ZT_OBJECT_RECORD(disableMethodsRequest, kDisableRequest);
ZT_OBJECT_RECORD(enableMethodsRequest, kEnableRequest);
// The switch's answers: any content, nothing of it read.
ZT_OBJECT_RECORD(disableMethodsResponse, std::span<const FD>());
ZT_OBJECT_RECORD(enableMethodsResponse, std::span<const FD>());
#undef ZT_OBJECT_RECORD

constinit const TD queryVirtualDiskInfoTaskBody{.kind = Kind::kStruct,
                                                .name = "queryVirtualDiskInfoTaskBody",
                                                .display = "object.queryVirtualDiskInfoTaskBody",
                                                .fields = kQueryBody};
constinit const TD createChildDiskTaskBody{.kind = Kind::kStruct,
                                           .name = "createChildDiskTaskBody",
                                           .display = "object.createChildDiskTaskBody",
                                           .fields = kChildBody};
constinit const TD DisabledMethodRequest{.kind = Kind::kStruct,
                                         .name = "DisabledMethodRequest",
                                         .display = "object.DisabledMethodRequest",
                                         .fields = kDisabledMethodRequest};
constinit const TD DisabledMethodRequest_list{.kind = Kind::kSlice,
                                              .name = "",
                                              .display = "[]object.DisabledMethodRequest",
                                              .elem = &DisabledMethodRequest};
constinit const TD disableMethodsBody{.kind = Kind::kStruct,
                                      .name = "disableMethodsBody",
                                      .display = "object.disableMethodsBody",
                                      .fields = kDisableBody};
constinit const TD enableMethodsBody{.kind = Kind::kStruct,
                                     .name = "enableMethodsBody",
                                     .display = "object.enableMethodsBody",
                                     .fields = kEnableBody};

}  // namespace desc

std::span<const trel25::types::Registration> Registrations() {
  static constexpr trel25::types::Registration kRegistrations[] = {
      {"ArrayOfVirtualDiskInfo", &desc::arrayOfVirtualDiskInfo, "trelkit/object/internal_records.cpp"},
      {"VirtualDiskInfo", &desc::VirtualDiskInfo, "trelkit/object/internal_records.cpp"},
  };
  return kRegistrations;
}

VirtualDiskInfo VirtualDiskInfo::ReadSlots(const xml::Value& rec) {
  auto text = [&](std::string_view field) {
    const xml::Value* f = rec.FieldByName(field);
    return f != nullptr ? f->Str() : std::string();
  };
  return VirtualDiskInfo{.Name = text("Name"), .DiskType = text("DiskType"), .Parent = text("Parent")};
}

}  // namespace zt::trelkit::object
