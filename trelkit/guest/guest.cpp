#include "trelkit/guest/guest.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/fmt/gofmt.h"
#include "platform/url/hostport.h"
#include "trelkit/internal/hostsystem.h"
#include "trelkit/object/common.h"
#include "trelkit/object/values.h"
#include "trelkit/property/collector.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::guest {
namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace mo = ::zt::trelkit::trel25::mo;

namespace guest_cpp {  // apart from the other sources of a unity batch
namespace {
using object::RequestField;
using trel25::types::HeldRecord;

// Stores a value of the family of base (a record of it, or a handle) in an interface field.
Status setOfFamily(xml::Value& field, const xml::Value& v, const xml::TypeDescription& base,
                   std::string_view what) {
  if (!trel25::types::IsInFamily(v, base)) return errors::Failf("{} must be a {} record", what, base.name);
  field = trel25::types::MakeHandle(*field.Type(), v);
  return {};
}

// A request of type t to the manager self for the VM vm, with the authentication when given.
Result<xml::Value> request(const xml::TypeDescription& t, const MOR& self, const MOR& vm,
                           const xml::Value* auth) {
  xml::Value req = object::NewRequest(t, self);
  vm.WriteSlots(RequestField(req, "Vm"));
  if (auth != nullptr)
    ZT_CHECK(setOfFamily(RequestField(req, "Auth"), *auth, tdesc::GuestAuthentication, "auth"));
  return req;
}

std::string returnedText(const xml::Value& res) {
  const xml::Value* v = object::ReturnedValue(res);
  return v == nullptr ? std::string() : v->Str();
}

// The host's NIC-type configurations in the form the management-address selection reads.
std::vector<internal::NicConfig> nicConfigs(const xml::Value& netConfigs) {
  std::vector<internal::NicConfig> out;
  for (const xml::Value& item : netConfigs.Items()) {
    const xml::Value* nc = HeldRecord(item);
    if (nc == nullptr) continue;
    internal::NicConfig cfg;
    cfg.NicType = nc->FieldByName("NicType")->Str();
    for (const xml::Value& v : nc->FieldByName("CandidateVnic")->Items()) {
      const xml::Value* vnic = HeldRecord(v);
      if (vnic == nullptr) continue;
      internal::VirtualNic n{.Key = vnic->FieldByName("Key")->Str(), .IpAddress = std::nullopt};
      const xml::Value* ip = vnic->FieldByName("Spec")->FieldByName("Ip");
      if (ip != nullptr && !ip->IsNil()) n.IpAddress = ip->Elem()->FieldByName("IpAddress")->Str();
      cfg.CandidateVnic.push_back(std::move(n));
    }
    for (const xml::Value& k : nc->FieldByName("SelectedVnic")->Items())
      cfg.SelectedVnic.push_back(k.Str());
    out.push_back(std::move(cfg));
  }
  return out;
}

}  // namespace
}  // namespace guest_cpp

namespace gcpp = guest_cpp;

bool ParseUseGuestTransferIP(const char* value) {
  return value == nullptr || std::string_view(value) != "false";
}

bool UseGuestTransferIP() {
  static const bool use = ParseUseGuestTransferIP(std::getenv("TRELKIT_USE_GUEST_TRANSFER_IP"));
  return use;
}

// ---- OperationsManager ----

Result<MOR> OperationsManager::retrieveOne(const Context& ctx, const std::string& property) const {
  const std::optional<MOR>& ref = c_->ServiceContent.GuestOperationsManager;
  if (!ref) return errors::Failf("the server has no guest operations manager");
  xml::Value rec = xml::Value::Zero(modesc::GuestOperationsManager);
  ZT_CHECK(property::DefaultCollector(c_).RetrieveOne(ctx, *ref, std::span<const std::string>(&property, 1),
                                                      mo::Destination::Record(rec)));
  const xml::Value* got = object::HeldPropertyAt(rec, property);
  if (got == nullptr || got->kind() != xml::Kind::kStruct)
    return errors::Failf("the guest operations manager has no {}", property);
  return MOR::ReadSlots(*got);
}

Result<guest::AuthManager> OperationsManager::AuthManager(const Context& ctx) const {
  ZT_TRY(MOR ref, retrieveOne(ctx, "authManager"));
  return guest::AuthManager(std::move(ref), vm_, c_);
}

Result<guest::FileManager> OperationsManager::FileManager(const Context& ctx) const {
  ZT_TRY(MOR ref, retrieveOne(ctx, "fileManager"));
  return guest::FileManager(std::move(ref), vm_, c_);
}

Result<guest::ProcessManager> OperationsManager::ProcessManager(const Context& ctx) const {
  ZT_TRY(MOR ref, retrieveOne(ctx, "processManager"));
  return guest::ProcessManager(std::move(ref), vm_, c_);
}

// ---- AuthManager ----

Result<xml::Value> AuthManager::AcquireCredentials(const Context& ctx, const xml::Value& requestedAuth,
                                                   std::int64_t sessionID) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::AcquireCredentialsInGuest, ref_, vm_, nullptr));
  ZT_CHECK(gcpp::setOfFamily(object::RequestField(req, "RequestedAuth"), requestedAuth,
                             tdesc::GuestAuthentication, "requestedAuth"));
  object::RequestField(req, "SessionID").SetInt(sessionID);
  ZT_TRY(xml::Value res, methods::AcquireCredentialsInGuest(ctx, *c_, req));
  const xml::Value* v = object::ReturnedValue(res);
  if (v == nullptr) return errors::Failf("AcquireCredentialsInGuest returned no credentials");
  return *v;
}

Status AuthManager::ReleaseCredentials(const Context& ctx, const xml::Value& auth) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::ReleaseCredentialsInGuest, ref_, vm_, &auth));
  ZT_TRY(xml::Value res, methods::ReleaseCredentialsInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

Status AuthManager::ValidateCredentials(const Context& ctx, const xml::Value& auth) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::ValidateCredentialsInGuest, ref_, vm_, &auth));
  ZT_TRY(xml::Value res, methods::ValidateCredentialsInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

// ---- FileManager ----

FileManager::FileManager(MOR ref, MOR vm, trel25::ClientPtr c)
    : ref_(std::move(ref)), vm_(std::move(vm)), c_(std::move(c)), cache_(std::make_shared<hostCache>()) {}

Status FileManager::ChangeFileAttributes(const Context& ctx, const xml::Value& auth,
                                         const std::string& guestFilePath,
                                         const xml::Value& fileAttributes) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::ChangeFileAttributesInGuest, ref_, vm_, &auth));
  object::RequestField(req, "GuestFilePath").SetStr(guestFilePath);
  ZT_CHECK(gcpp::setOfFamily(object::RequestField(req, "FileAttributes"), fileAttributes,
                             tdesc::GuestFileAttributes, "fileAttributes"));
  ZT_TRY(xml::Value res, methods::ChangeFileAttributesInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

namespace guest_cpp {

// CreateTemporaryDirectoryInGuest or CreateTemporaryFileInGuest: the created path.
template <class Stub>
Result<std::string> createTemporary(const Context& ctx, trel25::Client& c, const xml::TypeDescription& t,
                                    Stub stub, const MOR& self, const MOR& vm, const xml::Value& auth,
                                    const std::string& prefix, const std::string& suffix,
                                    const std::string& path) {
  ZT_TRY(xml::Value req, request(t, self, vm, &auth));
  object::RequestField(req, "Prefix").SetStr(prefix);
  object::RequestField(req, "Suffix").SetStr(suffix);
  object::RequestField(req, "DirectoryPath").SetStr(path);
  ZT_TRY(xml::Value res, stub(ctx, c, req));
  return returnedText(res);
}

}  // namespace guest_cpp

Result<std::string> FileManager::CreateTemporaryDirectory(const Context& ctx, const xml::Value& auth,
                                                          const std::string& prefix,
                                                          const std::string& suffix,
                                                          const std::string& path) const {
  return gcpp::createTemporary(ctx, *c_, tdesc::CreateTemporaryDirectoryInGuest,
                               &methods::CreateTemporaryDirectoryInGuest, ref_, vm_, auth, prefix, suffix,
                               path);
}

Result<std::string> FileManager::CreateTemporaryFile(const Context& ctx, const xml::Value& auth,
                                                     const std::string& prefix, const std::string& suffix,
                                                     const std::string& path) const {
  return gcpp::createTemporary(ctx, *c_, tdesc::CreateTemporaryFileInGuest,
                               &methods::CreateTemporaryFileInGuest, ref_, vm_, auth, prefix, suffix, path);
}

Status FileManager::DeleteDirectory(const Context& ctx, const xml::Value& auth,
                                    const std::string& directoryPath, bool recursive) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::DeleteDirectoryInGuest, ref_, vm_, &auth));
  object::RequestField(req, "DirectoryPath").SetStr(directoryPath);
  object::RequestField(req, "Recursive").SetBool(recursive);
  ZT_TRY(xml::Value res, methods::DeleteDirectoryInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

Status FileManager::DeleteFile(const Context& ctx, const xml::Value& auth,
                               const std::string& filePath) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::DeleteFileInGuest, ref_, vm_, &auth));
  object::RequestField(req, "FilePath").SetStr(filePath);
  ZT_TRY(xml::Value res, methods::DeleteFileInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

Result<xml::Value> FileManager::InitiateFileTransferFromGuest(const Context& ctx, const xml::Value& auth,
                                                              const std::string& guestFilePath) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::InitiateFileTransferFromGuest, ref_, vm_, &auth));
  object::RequestField(req, "GuestFilePath").SetStr(guestFilePath);
  ZT_TRY(xml::Value res, methods::InitiateFileTransferFromGuest(ctx, *c_, req));
  const xml::Value* v = object::ReturnedValue(res);
  if (v == nullptr) return xml::Value::Zero(tdesc::FileTransferInformation);
  return *v;
}

Result<std::string> FileManager::InitiateFileTransferToGuest(const Context& ctx, const xml::Value& auth,
                                                             const std::string& guestFilePath,
                                                             const xml::Value& fileAttributes,
                                                             std::int64_t fileSize, bool overwrite) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::InitiateFileTransferToGuest, ref_, vm_, &auth));
  object::RequestField(req, "GuestFilePath").SetStr(guestFilePath);
  ZT_CHECK(gcpp::setOfFamily(object::RequestField(req, "FileAttributes"), fileAttributes,
                             tdesc::GuestFileAttributes, "fileAttributes"));
  object::RequestField(req, "FileSize").SetInt(fileSize);
  object::RequestField(req, "Overwrite").SetBool(overwrite);
  ZT_TRY(xml::Value res, methods::InitiateFileTransferToGuest(ctx, *c_, req));
  return gcpp::returnedText(res);
}

Result<xml::Value> FileManager::ListFiles(const Context& ctx, const xml::Value& auth,
                                          const std::string& filePath, std::int32_t index,
                                          std::int32_t maxResults, const std::string& matchPattern) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::ListFilesInGuest, ref_, vm_, &auth));
  object::RequestField(req, "FilePath").SetStr(filePath);
  object::RequestField(req, "Index").SetInt(index);
  object::RequestField(req, "MaxResults").SetInt(maxResults);
  object::RequestField(req, "MatchPattern").SetStr(matchPattern);
  ZT_TRY(xml::Value res, methods::ListFilesInGuest(ctx, *c_, req));
  const xml::Value* v = object::ReturnedValue(res);
  if (v == nullptr) return xml::Value::Zero(tdesc::GuestListFileInfo);
  return *v;
}

Status FileManager::MakeDirectory(const Context& ctx, const xml::Value& auth,
                                  const std::string& directoryPath, bool createParentDirectories) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::MakeDirectoryInGuest, ref_, vm_, &auth));
  object::RequestField(req, "DirectoryPath").SetStr(directoryPath);
  object::RequestField(req, "CreateParentDirectories").SetBool(createParentDirectories);
  ZT_TRY(xml::Value res, methods::MakeDirectoryInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

Status FileManager::MoveDirectory(const Context& ctx, const xml::Value& auth,
                                  const std::string& srcDirectoryPath,
                                  const std::string& dstDirectoryPath) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::MoveDirectoryInGuest, ref_, vm_, &auth));
  object::RequestField(req, "SrcDirectoryPath").SetStr(srcDirectoryPath);
  object::RequestField(req, "DstDirectoryPath").SetStr(dstDirectoryPath);
  ZT_TRY(xml::Value res, methods::MoveDirectoryInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

Status FileManager::MoveFile(const Context& ctx, const xml::Value& auth, const std::string& srcFilePath,
                             const std::string& dstFilePath, bool overwrite) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::MoveFileInGuest, ref_, vm_, &auth));
  object::RequestField(req, "SrcFilePath").SetStr(srcFilePath);
  object::RequestField(req, "DstFilePath").SetStr(dstFilePath);
  object::RequestField(req, "Overwrite").SetBool(overwrite);
  ZT_TRY(xml::Value res, methods::MoveFileInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

Result<platform::url::URL> FileManager::TransferURL(const Context& ctx, std::string_view u) const {
  // A "*" host is the endpoint's own host (with its port).
  platform::url::URL url;
  if (c_->Client) {
    ZT_TRY(url, c_->Client->ParseURL(u));
  } else {
    ZT_TRY(url, platform::url::Parse(u));
  }
  if (!c_->IsCRV()) return url;

  const auto split = platform::url::SplitHostOptionalPort(url.host);
  const std::string name(split.host), port(split.port);
  const bool isIP = internal::IPAddress::Parse(name).has_value();
  {
    std::lock_guard l(cache_->mu);
    if (auto it = cache_->hosts.find(name); it != cache_->hosts.end()) {
      url.host = it->second;
      return url;
    }
  }

  property::Collector pc = property::DefaultCollector(c_);
  xml::Value vm = xml::Value::Zero(modesc::VirtualMachine);
  const std::string vmProps[] = {"name", "runtime.host"};
  ZT_CHECK(pc.RetrieveOne(ctx, vm_, vmProps, mo::Destination::Record(vm)));
  const xml::Value* hostRef = object::HeldPropertyAt(vm, "runtime.host");
  if (hostRef == nullptr || hostRef->kind() != xml::Kind::kStruct) return url;  // not placed on a host
  const MOR hostMor = MOR::ReadSlots(*hostRef);

  xml::Value host = xml::Value::Zero(modesc::HostSystem);
  std::vector<std::string> hostProps = {"name", "runtime.connectionState", "summary.config.sslThumbprint"};
  if (!isIP) hostProps.push_back("config.virtualNicManagerInfo.netConfig");
  ZT_CHECK(pc.RetrieveOne(ctx, hostMor, hostProps, mo::Destination::Record(host)));

  if (!isIP) {
    const xml::Value* config = object::PropertyAt(host, "config");
    if (config == nullptr || config->IsNil()) {
      return errors::Failf(
          "{}", gofmt::Sprintf(
                    "guest TransferURL failed for vm %q (%s): host %q (%s) config==nil, connectionState==%s",
                    object::TextAt(vm, "name"), vm_.String(), object::TextAt(host, "name"), hostMor.String(),
                    object::TextAt(host, "runtime.connectionState")));
    }
    const xml::Value* netConfig = object::PropertyAt(host, "config.virtualNicManagerInfo.netConfig");
    std::vector<internal::IPAddress> ips;
    if (netConfig != nullptr) ips = internal::HostSystemManagementIPs(gcpp::nicConfigs(*netConfig));
    if (ips.size() == 1 && UseTransferIP) {
      std::string addr = ips.front().String();
      url.host = platform::url::JoinHostPort(addr, port);
      url.has_authority = true;
    }
  }

  {
    std::lock_guard l(cache_->mu);
    cache_->hosts[name] = url.host;
  }
  if (c_->Client) c_->Client->SetThumbprint(url.host, object::TextAt(host, "summary.config.sslThumbprint"));
  return url;
}

// ---- ProcessManager ----

Result<std::vector<types::GuestProcessInfo>> ProcessManager::ListProcesses(
    const Context& ctx, const xml::Value& auth, std::span<const std::int64_t> pids) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::ListProcessesInGuest, ref_, vm_, &auth));
  xml::Value& list = object::RequestField(req, "Pids");
  for (std::int64_t pid : pids)
    list.AppendZero().SetInt(pid);
  ZT_TRY(xml::Value res, methods::ListProcessesInGuest(ctx, *c_, req));
  std::vector<types::GuestProcessInfo> out;
  const xml::Value* items = res.FieldByName("Returnval");
  if (items == nullptr) return out;
  for (const xml::Value& item : items->Items()) {
    const xml::Value* rec = trel25::types::HeldRecord(item);
    if (rec != nullptr) out.push_back(types::GuestProcessInfo::ReadSlots(*rec));
  }
  return out;
}

Result<std::vector<std::string>> ProcessManager::ReadEnvironmentVariable(
    const Context& ctx, const xml::Value& auth, std::span<const std::string> names) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::ReadEnvironmentVariableInGuest, ref_, vm_, &auth));
  xml::Value& list = object::RequestField(req, "Names");
  for (const std::string& n : names)
    list.AppendZero().SetStr(n);
  ZT_TRY(xml::Value res, methods::ReadEnvironmentVariableInGuest(ctx, *c_, req));
  std::vector<std::string> out;
  const xml::Value* items = res.FieldByName("Returnval");
  if (items != nullptr) {
    for (const xml::Value& item : items->Items())
      out.push_back(item.Str());
  }
  return out;
}

Result<std::int64_t> ProcessManager::StartProgram(const Context& ctx, const xml::Value& auth,
                                                  const xml::Value& spec) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::StartProgramInGuest, ref_, vm_, &auth));
  ZT_CHECK(gcpp::setOfFamily(object::RequestField(req, "Spec"), spec, tdesc::GuestProgramSpec, "spec"));
  ZT_TRY(xml::Value res, methods::StartProgramInGuest(ctx, *c_, req));
  const xml::Value* v = object::ReturnedValue(res);
  return v == nullptr ? 0 : v->Int();
}

Status ProcessManager::TerminateProcess(const Context& ctx, const xml::Value& auth, std::int64_t pid) const {
  ZT_TRY(xml::Value req, gcpp::request(tdesc::TerminateProcessInGuest, ref_, vm_, &auth));
  object::RequestField(req, "Pid").SetInt(pid);
  ZT_TRY(xml::Value res, methods::TerminateProcessInGuest(ctx, *c_, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::guest
