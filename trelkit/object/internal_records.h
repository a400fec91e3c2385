// The records of the in-house extension that the wrappers send and read themselves: the disk
// information query and the child disk of the virtual disk manager, and the method switch of the
// authorization manager. Their requests go in "urn:internaltrel25"; the answers may come in
// either namespace.
//
// The two disk information records are registry types ("VirtualDiskInfo",
// "ArrayOfVirtualDiskInfo"): a task's result names them by type attribute, so the start-up
// registration (trelkit/typereg) enters Registrations() before the first reply is decoded.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "trelkit/trel25/types/registration.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

namespace xml = ::zt::trelkit::trel25::xml;

// The request element's namespace of the in-house disk and method-switch operations.
inline constexpr std::string_view kInternalNamespace = "urn:internaltrel25";

namespace desc {
// VirtualDiskInfo {Name "unit>name", DiskType "diskType", Parent "parent,omitempty"}.
extern const xml::TypeDescription VirtualDiskInfo, VirtualDiskInfo_ptr, VirtualDiskInfo_list;
// arrayOfVirtualDiskInfo {VirtualDiskInfo "VirtualDiskInfo,omitempty"}, key "ArrayOfVirtualDiskInfo".
extern const xml::TypeDescription arrayOfVirtualDiskInfo, arrayOfVirtualDiskInfo_ptr;

// The disk information query: request {This, Name, Datacenter (optional), IncludeParents
// (always written)}, response {Returnval (the task)}, and the body {Req, Res ("urn:trel25"),
// InternalRes ("urn:internaltrel25"), Fault_}.
extern const xml::TypeDescription queryVirtualDiskInfoTaskRequest, queryVirtualDiskInfoTaskRequest_ptr;
extern const xml::TypeDescription queryVirtualDiskInfoTaskResponse, queryVirtualDiskInfoTaskResponse_ptr;
extern const xml::TypeDescription queryVirtualDiskInfoTaskBody;
// The child disk: request {This, ChildName, ChildDatacenter (optional), ParentName,
// ParentDatacenter (optional), IsLinkedClone (always written)}, response and body as above.
extern const xml::TypeDescription createChildDiskTaskRequest, createChildDiskTaskRequest_ptr;
extern const xml::TypeDescription createChildDiskTaskResponse, createChildDiskTaskResponse_ptr;
extern const xml::TypeDescription createChildDiskTaskBody;

// DisabledMethodRequest {Method "method", Reason "reasonId"}.
extern const xml::TypeDescription DisabledMethodRequest, DisabledMethodRequest_list;
// disableMethodsRequest {This, Entity, Method (DisabledMethodRequest list), Source "sourceId",
// Scope "sessionScope,omitempty"}; enableMethodsRequest {This, Entity, Method (names), Source}.
extern const xml::TypeDescription disableMethodsRequest, disableMethodsRequest_ptr;
extern const xml::TypeDescription enableMethodsRequest, enableMethodsRequest_ptr;
// The answers (any content, not read) and the bodies {Req, Res, Fault_}.
extern const xml::TypeDescription disableMethodsResponse, disableMethodsResponse_ptr;
extern const xml::TypeDescription enableMethodsResponse, enableMethodsResponse_ptr;
extern const xml::TypeDescription disableMethodsBody, enableMethodsBody;
}  // namespace desc

// The registry keys of these records, in ascending byte order.
std::span<const trel25::types::Registration> Registrations();

// One disk of a disk information answer.
struct VirtualDiskInfo {
  std::string Name;
  std::string DiskType;
  std::string Parent;

  // The fields of a VirtualDiskInfo record (empty texts for a value of another shape).
  static VirtualDiskInfo ReadSlots(const xml::Value& rec);
};

// One method to disable, with the reason shown to users.
struct DisabledMethodRequest {
  std::string Method;
  std::string Reason;
};

}  // namespace zt::trelkit::object
