// The OVF and VM-template client over content-library items: OVF items made from VMs and
// deployed as VMs, their inspection for a target, VM templates made from VMs, deployed, checked
// out and checked in, and the synchronisation of a template library (every OVF item of a source
// library becomes a VM template of a destination library, through a temporary VM named
// "tmplq-src-<sha-1>").
//
//   corvel::Manager m(restClient);
//   ZT_TRY(auto vm, m.DeployLibraryItem(ctx, itemID, deploy));
//
// A Manager holds nothing but its REST client.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/corvel/records.h"
#include "trelkit/rellum/library/records.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::rellum::corvel {

using MOR = trel25::types::ManagedObjectReference;

// The temporary VM's name for an item of a library: "tmplq-src-" and the SHA-1 of the path
// "<library name>/<item name>" (cleaned, empty parts dropped) in lower-case hexadecimal.
std::string tmplqSourceName(const library::Library& library, const library::Item& item);

class Manager {
 public:
  explicit Manager(std::shared_ptr<rest::Client> client);

  rest::Client& Client() const { return *client_; }
  const std::shared_ptr<rest::Client>& ClientPtr() const { return client_; }

  // ---- OVF items ----
  // An empty source type is sent as "VirtualMachine". An answer that did not succeed fails with
  // its DeploymentError.
  Result<std::string> CreateOVF(const Context& ctx, const OVF& ovf) const;
  // The reference of the created object.
  Result<MOR> DeployLibraryItem(const Context& ctx, std::string_view itemID, const Deploy& deploy) const;
  Result<FilterResponse> FilterLibraryItem(const Context& ctx, std::string_view itemID,
                                           const FilterRequest& filter) const;

  // ---- VM templates ----
  Result<std::string> CreateTemplate(const Context& ctx, const Template& tmpl) const;
  // The deployed VM.
  Result<MOR> DeployTemplateLibraryItem(const Context& ctx, std::string_view itemID,
                                        const DeployTemplate& deploy) const;
  // The checked-out VM; without a check-out record the request body is null.
  Result<MOR> CheckOut(const Context& ctx, std::string_view itemID, const std::optional<corvel::CheckOut>& spec) const;
  // Checks the VM back in; the returned text (the new version).
  Result<std::string> CheckIn(const Context& ctx, std::string_view itemID, const MOR& vm,
                              const std::optional<corvel::CheckIn>& spec) const;
  template <class VM>
  requires requires(const VM& v) {
    { v.Reference() } -> std::convertible_to<MOR>;
  }
  Result<std::string> CheckIn(const Context& ctx, std::string_view itemID, const VM& vm,
                              const std::optional<corvel::CheckIn>& spec) const {
    return CheckIn(ctx, itemID, MOR(vm.Reference()), spec);
  }

  // ---- Synchronisation ----
  // Every item (all of the source library's when items is empty) of type "ovf" that Include
  // accepts goes through the item step (SyncItem, else SyncTemplateLibraryItem); the first
  // failure ends the whole.
  Status SyncTemplateLibrary(const Context& ctx, const TemplateLibrary& lib,
                             const std::vector<library::Item>& items) const;
  // With an empty template SourceVM: deploys the item as a temporary VM (its id written into
  // tmpl.SourceVM), makes the template and deletes the VM again.
  // The deletion runs under ctx's values without its cancellation (at most a minute), so the VM
  // also goes when ctx ended meanwhile. When both the template and the deletion fail, the line
  // "destroy <vm>: <error>" goes to Log (standard error when unset) and the template's error is
  // the result.
  Status SyncTemplateLibraryItem(const Context& ctx, const library::Item& item, Deploy& deploy, Template& tmpl) const;

  // The plain line logger of SyncTemplateLibraryItem; unset: standard error.
  std::function<void(std::string_view line)> Log;

 private:
  std::shared_ptr<rest::Client> client_;
};

}  // namespace zt::trelkit::rellum::corvel
