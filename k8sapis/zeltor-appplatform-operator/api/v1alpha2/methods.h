// What the supervisor service records offer beyond their fields: references to definitions, the
// active definition of a service and the YAML text of a definition part.
#pragma once

#include <string>

#include "k8sapis/zeltor-appplatform-operator/api/v1alpha2/types.h"
#include "platform/errors/errors.h"

namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2 {

// The reference's namespace and name.
meta::NamespacedName NamespacedName(const ObjectRef& ref);
// False when exactly one is absent; two absent references are equal; otherwise namespaces and
// names compared byte for byte.
bool IsEqual(const ObjectRef* a, const ObjectRef* b);
// Absent, or both namespace and name empty.
bool IsEmpty(const ObjectRef* ref);

// The status reference when present and not empty, else the reference under "spec"; it refers into
// the service itself.
const ObjectRef* ActiveSupervisorServiceDefinitionRef(const SupervisorService& svc);
ObjectRef* ActiveSupervisorServiceDefinitionRef(SupervisorService& svc);

// The YAML text of a definition part: "" for an absent one; format "gzip": the decompressed raw
// content; "plain": the content unchanged; any other format (letter case counts, empty included):
// "unknown YAMLDefinition.Format: %s".
Result<std::string> ToString(const YAMLDefinition* def);

// The decompressed gzip stream (every member, one after another), unchanged: "empty RawContent in
// gzip YAML" for no bytes; the reader's errors otherwise ("gzip: invalid header", "gzip: invalid
// checksum", "flate: corrupt input", "unexpected EOF").
Result<std::string> ungzip(const meta::Bytes& raw);

}  // namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2
