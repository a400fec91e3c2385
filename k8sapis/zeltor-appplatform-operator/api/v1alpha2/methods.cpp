#include "k8sapis/zeltor-appplatform-operator/api/v1alpha2/methods.h"

#include <zlib.h>

#include <array>

namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2 {

meta::NamespacedName NamespacedName(const ObjectRef& ref) { return {ref.Namespace, ref.Name}; }

bool IsEqual(const ObjectRef* a, const ObjectRef* b) {
  if (!a || !b) return !a && !b;
  return a->Namespace == b->Namespace && a->Name == b->Name;
}

bool IsEmpty(const ObjectRef* ref) { return !ref || (ref->Namespace.empty() && ref->Name.empty()); }

const ObjectRef* ActiveSupervisorServiceDefinitionRef(const SupervisorService& svc) {
  const auto& status = svc.Status.SupervisorServiceDefinitionRef;
  if (status && !IsEmpty(&*status)) return &*status;
  return &svc.Spec.SupervisorServiceDefinitionRef;
}

ObjectRef* ActiveSupervisorServiceDefinitionRef(SupervisorService& svc) {
  return const_cast<ObjectRef*>(ActiveSupervisorServiceDefinitionRef(std::as_const(svc)));
}

Result<std::string> ToString(const YAMLDefinition* def) {
  if (!def) return std::string();
  if (def->Format == "gzip") return ungzip(def->RawContent);
  if (def->Format == "plain") return def->Content;
  return platform::errors::Failf("unknown YAMLDefinition.Format: {}", def->Format);
}

Result<std::string> ungzip(const meta::Bytes& raw) {
  if (raw.empty()) return platform::errors::Failf("empty RawContent in gzip YAML");
  if (raw.size() < 10) return platform::errors::Failf("unexpected EOF");
  if (raw[0] != 0x1f || raw[1] != 0x8b) return platform::errors::Failf("gzip: invalid header");
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return platform::errors::Failf("gzip: cannot start the reader");
  struct Closer {
    z_stream* zs;
    ~Closer() { inflateEnd(zs); }
  } closer{&zs};
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  std::string out;
  std::array<char, 16384> buf;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = buf.size();
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) return out;
      // The next member.
      if (inflateReset(&zs) != Z_OK) return platform::errors::Failf("gzip: cannot read the next member");
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return platform::errors::Failf("unexpected EOF");
    std::string msg = zs.msg ? zs.msg : "";
    if (msg == "incorrect header check" || msg == "unknown compression method") {
      return platform::errors::Failf("gzip: invalid header");
    }
    if (msg == "incorrect data check" || msg == "incorrect length check") {
      return platform::errors::Failf("gzip: invalid checksum");
    }
    return platform::errors::Failf("flate: corrupt input");
  }
}

}  // namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2
