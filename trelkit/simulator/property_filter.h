// One property filter of a simulated property collector: its filter spec, the set of objects it
// has reported as entered (and not since as left), and the matching of property changes against
// its property specs.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/property_collector.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::simulator {

class PropertyFilter {
 public:
  // spec: a PropertyFilterSpec record (owned by the filter from here on).
  PropertyFilter(MOR self, xml::Value spec, bool partialUpdates);

  const MOR& Self() const { return self_; }
  // The filter spec; never changed after construction.
  const xml::Value& Spec() const { return spec_; }
  // The filter as the wait path evaluates it: objects that no longer exist are left out instead
  // of failing the wait, so that their "leave" still reaches the client.
  const xml::Value& SpecSkippingMissing() const { return skipping_; }
  bool PartialUpdates() const { return partial_; }

  // The entered set. Enter is true when obj was not in it yet; Leave when it was.
  bool Entered(const MOR& obj) const;
  bool Enter(const MOR& obj);
  bool Leave(const MOR& obj);

  // The changes (PropertyChange records) of a "modify" of obj that this filter covers: a change
  // whose name a path of an applying property spec equals passes as it is; one that lies below
  // such a path ("runtime" leads "runtime.powerState") is reported under the path with the path's
  // current value, once per path.
  std::vector<xml::Value> FilterChanges(ObjectSource& src, const MOR& obj, const std::vector<xml::Value>& changes) const;

 private:
  MOR self_;
  xml::Value spec_;
  xml::Value skipping_;
  bool partial_;
  mutable platform::sync::Mutex mu_{"simulator.PropertyFilter"};
  std::unordered_set<MOR> entered_;
};

// A PropertyChange record.
xml::Value MakePropertyChange(std::string_view name, std::string_view op, const xml::Value* val);

}  // namespace zt::trelkit::simulator
