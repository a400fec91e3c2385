// The tagging service of the REST fake: categories, tags and attachments in memory, under
// "/rest/com/brannix/omnex/tagging". Identifiers are URNs made by the fake. A batch attach or
// detach of a tag the fake does not know answers success false with one error entry per such tag
// (type "com.brannix.omnex.not_found").
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

class Tagging : public Service {
 public:
  struct Category {
    std::string id, name, description, cardinality;
    std::vector<std::string> types{};
  };
  struct Tag {
    std::string id, name, description, category;
  };
  // An attached object: type and id.
  using Object = std::pair<std::string, std::string>;

  void Register(Server& s) override;

  // Seeding and inspection from tests.
  std::string AddCategory(Category c);
  std::string AddTag(Tag t);
  std::vector<Object> Attached(const std::string& tag) const;

 private:
  mutable platform::sync::Mutex mu_{"restfake.Tagging"};
  std::map<std::string, Category> categories_{};  // by id, in id order
  std::vector<std::string> categoryOrder_{};
  std::map<std::string, Tag> tags_{};
  std::vector<std::string> tagOrder_{};
  std::map<std::string, std::set<Object>> attached_{};
};

}  // namespace zt::test::restfake
