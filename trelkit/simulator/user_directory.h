// The simulated user directory: the accounts (users and groups) that RetrieveUserGroups searches,
// which the simulated hosts' local account managers add to and remove from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class UserDirectory : public Object {
 public:
  explicit UserDirectory(xml::Value mo) : Object(std::move(mo)) {}
  // The directory under ref with the initial accounts and domain list.
  static std::shared_ptr<UserDirectory> New(const MOR& ref);

  const Operations& Ops() const override;

  xml::Value RetrieveUserGroups(Context& ctx, const xml::Value& req);

  struct Account {
    std::string principal;
    std::string fullName;
    bool group = false;
  };
  using Matcher = std::function<bool(std::string_view principal)>;

  // The accounts of the kinds sought whose principal the matcher accepts, in directory order.
  std::vector<Account> search(bool findUsers, bool findGroups, const Matcher& match) const;
  // Exactly equal with exact, else a case-insensitive containment ("" matches everything).
  static Matcher compareFunc(std::string searchStr, bool exact);
  void add(std::string_view id, bool group);
  void addUser(std::string_view id) { add(id, false); }
  // Removes the first account of that kind and principal.
  void remove(std::string_view id, bool group);
  void removeUser(std::string_view id) { remove(id, false); }

  const std::vector<Account>& userGroup() const { return userGroup_; }

 private:
  std::vector<Account> userGroup_;
};

}  // namespace zt::trelkit::simulator
