// Client-side property filters: property paths with wanted values, matched against the properties
// one retrieval returned, so that objects are found by name patterns, flags, numbers or
// enumeration values without a server-side search.
//
//   property::Filter f;
//   f.Set("name", "db-*").Set("runtime.powerState", "poweredOn");
//   ZT_CHECK(pc.RetrieveWithFilter(ctx, refs, {"name"}, mo::Destination::List(vms, &mo::desc::VirtualMachine), f));
//
// A wanted text matches a text property as a shell-style pattern (platform::path::Match: "*" and
// "?" never cross a "/"; the bare "*" matches every value, slashes included); against a boolean,
// a number, a reference ("Type:value"), a custom text value ("key:value") or an enumeration it is
// read as that kind first. A list property matches when one of its elements does. Other wanted
// values match a property of their own type when both are equal.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/property/collector.h"

namespace zt::trelkit::property {

class Filter {
 public:
  Filter() = default;

  // Sets the wanted value of a property path (a text, number, boolean or record value).
  Filter& Set(std::string path, xml::Value wanted);
  // Sets a wanted text.
  Filter& Set(std::string path, std::string_view wanted);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // The property paths of the filter, in ascending byte order.
  std::vector<std::string> Keys() const;

  // Whether the property matches the filter's entry of its name (false without entry or value).
  bool MatchProperty(const types::DynamicProperty& p) const;
  // Every property matches, and there are exactly as many as the filter has entries: a property
  // the server left out fails the object, even against "*".
  bool MatchPropertyList(std::span<const types::DynamicProperty> props) const;
  // At least one property matches.
  bool MatchAnyPropertyList(std::span<const types::DynamicProperty> props) const;
  // The references of the ObjectContent records whose properties pass MatchPropertyList (or
  // MatchAnyPropertyList), in their order.
  std::vector<MOR> MatchObjectContent(std::span<const xml::Value> contents) const;
  std::vector<MOR> MatchAnyObjectContent(std::span<const xml::Value> contents) const;

 private:
  std::map<std::string, xml::Value, std::less<>> entries_;
};

}  // namespace zt::trelkit::property
