// Label and field selectors: the text forms of list and watch requests, parsed and matched.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/k8s/types.h"

namespace zt::platform::k8s {

// "app=web,tier!=db,env in (prod,qa),!legacy,owner": every requirement must hold. The empty
// selector matches everything.
class LabelSelector {
 public:
  enum class Op { kEquals, kNotEquals, kIn, kNotIn, kExists, kDoesNotExist };
  struct Requirement {
    std::string key;
    Op op;
    std::vector<std::string> values;
  };

  static Result<LabelSelector> Parse(std::string_view text);
  // From a label map: every key equal to its value ("a=1,b=2").
  static LabelSelector FromMap(const std::map<std::string, std::string>& labels);

  bool Matches(const std::map<std::string, std::string>& labels) const;
  bool Matches(const Object& obj) const { return Matches(Labels(obj)); }
  bool Empty() const { return reqs_.empty(); }
  // The canonical text, requirements sorted by key.
  std::string String() const;

  const std::vector<Requirement>& Requirements() const { return reqs_; }

 private:
  std::vector<Requirement> reqs_;
};

// "metadata.name=x,metadata.namespace!=kube-system,status.phase=Running": equality tests of fields
// by dotted path.
class FieldSelector {
 public:
  struct Requirement {
    std::string field;
    bool equals;
    std::string value;
  };

  static Result<FieldSelector> Parse(std::string_view text);
  bool Matches(const Object& obj) const;
  bool Empty() const { return reqs_.empty(); }
  std::string String() const;

 private:
  std::vector<Requirement> reqs_;
};

}  // namespace zt::platform::k8s
