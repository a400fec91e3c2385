// The management server's authorization service in the REST fake, behind a session:
//   POST "/rest/com/brannix/omnex/authz/privilege?~action=batch-has-privileges" with
//     {"privilege_ids": [...], "query_spec": {"group_name": [...] or null, "resource_id": [{"id","type"}],
//     "user_name"}} answers {"value": [one boolean per resource]};
//   POST ".../privilege?~action=list" answers {"value": [the privileges granted so far]};
//   POST "/rest/com/brannix/omnex/authz/permission" with {"create_spec": ...} stores a global
//     permission and answers {"value": its id}; DELETE ".../permission/id:{id}" removes it (404
//     when there is none).
//
//   auto authz = std::make_shared<restfake::Authz>();
//   authz->Grant("D\\alice", "System.Read", "ClusterComputeResource", "domain-c8");   // "*": any id
//   srv->Install(authz);
//   srv->Fail("POST", restfake::kAuthzPrivilegePath, restfake::Status(503), 2);   // switchable failures
//
// Decisions come from the grants (a principal holds a grant given to its user name or to one of its
// groups) unless SetDecider replaces them. Every query is recorded.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

inline constexpr std::string_view kAuthzPrivilegePath = "/rest/com/brannix/omnex/authz/privilege";
inline constexpr std::string_view kAuthzPermissionPath = "/rest/com/brannix/omnex/authz/permission";

class Authz : public Service {
 public:
  struct Resource {
    std::string type;
    std::string id;
  };
  struct Query {
    std::string user;
    std::vector<std::string> groups;
    bool groups_null = false;  // "group_name" was JSON null
    std::vector<Resource> resources;
    std::vector<std::string> privileges;
  };
  struct Permission {
    std::string id;
    json::Value create_spec;
  };
  // Whether the principal of q holds privilege on r.
  using Decider = std::function<bool(const Query& q, const Resource& r, const std::string& privilege)>;

  void Register(Server& s) override;

  // A grant to a user or group name on one object ("*" as id: every object of the type).
  void Grant(std::string principal, std::string privilege, std::string type, std::string id);
  void SetDecider(Decider d);
  // Holds every privilege answer back this long (0: none).
  void SetDelay(std::chrono::milliseconds d);
  std::vector<Query> Queries() const;
  void ClearQueries();
  int ListCalls() const;
  std::vector<Permission> Permissions() const;

 private:
  bool decide(const Query& q, const Resource& r, const std::string& privilege) const;  // with mu_ held

  mutable platform::sync::Mutex mu_{"restfake.Authz"};
  std::set<std::tuple<std::string, std::string, std::string, std::string>> grants_;
  Decider decider_;
  std::chrono::milliseconds delay_{0};
  std::vector<Query> queries_;
  int listCalls_ = 0;
  std::map<std::string, Permission> permissions_;
  int nextPermission_ = 1;
};

}  // namespace zt::test::restfake
