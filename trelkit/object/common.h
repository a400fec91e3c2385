// The base of every managed-object wrapper: the shared management-API client, the object's
// reference and, when the wrapper's maker knows it, its inventory path.
//
// A wrapper is a small value: making one never calls the server, copying it copies the client
// handle, and every operation that talks to the server sends exactly one method or one property
// retrieval, returning the server's or transport's error unchanged. Wrappers take no locks; they
// may be used from many tasks at once as far as the client allows. SetInventoryPath changes the
// wrapper it is called on and must not race with its readers.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/object/reference.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/types.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

namespace mo = ::zt::trelkit::trel25::mo;
using platform::context::Context;

class Task;

// "product/version specific feature not supported by target": returned as this very value (compare
// with errors::Is) when the target lacks a product- or version-specific manager.
const Error& ErrNotSupported();
// "key name not found", for callers that compare errors.
const Error& ErrKeyNameNotFound();

class Common : public ReferenceIf {
 public:
  // Inventory path from the root folder ("/dc1/vm/web-01"); empty when unknown. Never sent to the
  // server.
  std::string InventoryPath;

  Common() = default;
  Common(trel25::ClientPtr c, MOR r) : c(std::move(c)), r(std::move(r)) {}

  // The reference's text form ("Folder:group-d1"), followed by " @ " and the inventory path when
  // there is one ("Folder:group-d1 @ /").
  std::string String() const;
  MOR Reference() const override { return r; }
  // The shared client handle.
  const trel25::ClientPtr& Client() const { return c; }
  // The last element of the inventory path: "" for an empty path, "/" for slashes only, trailing
  // slashes dropped ("/dc1/vm/" gives "vm").
  std::string Name() const;
  void SetInventoryPath(std::string p) { InventoryPath = std::move(p); }

  // The object's "name" property (one retrieval); "" and no error when the server returns none.
  Result<std::string> ObjectName(const Context& ctx) const;
  // One retrieval of the properties ps (all when empty) of ref (not necessarily this object) into
  // dst through the client's default property collector; a server fault comes back as the SOAP
  // layer's fault error.
  Status Properties(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                    const mo::Destination& dst) const;
  Status Properties(const Context& ctx, const MOR& ref, std::initializer_list<std::string> ps,
                    const mo::Destination& dst) const {
    return Properties(ctx, ref, std::span<const std::string>(ps.begin(), ps.size()), dst);
  }
  // Destroy_Task.
  Result<Task> Destroy(const Context& ctx) const;
  // Rename_Task with newName.
  Result<Task> Rename(const Context& ctx, const std::string& name) const;
  // SetCustomValue with key and value.
  Status SetCustomValue(const Context& ctx, const std::string& key, const std::string& value) const;

 protected:
  trel25::ClientPtr c;
  MOR r;
};

// A Common of c and r with an empty inventory path.
inline Common NewCommon(trel25::ClientPtr c, MOR r) {
  return Common(std::move(c), std::move(r));
}

// For wrapper implementations (the one-method-call pattern): a zero request record of type method
// (a method's request record, such as types::desc::Rename_Task) with `This` set to self.
xml::Value NewRequest(const xml::TypeDescription& method, const MOR& self);
// The field of that native name ("NewName") of a request record; a missing field is a programming
// fault (std::logic_error).
xml::Value& RequestField(xml::Value& req, std::string_view name);
// The reference a response record holds in `Returnval` (a task or a new object's reference).
MOR ReturnedReference(const xml::Value& res);

// A manager named by the service content (an empty reference when the server names none: calls
// then fail at the server rather than here).
inline MOR ServiceContentRef(const std::optional<MOR>& ref) {
  return ref.value_or(MOR{});
}

}  // namespace zt::trelkit::object
