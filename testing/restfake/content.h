// The content-library services of the REST fake: local and subscribed libraries with their
// subscribers, items and their files, update sessions (files pulled by the server or pushed to an
// upload endpoint of the fake, moved into the item on completion), download sessions, OVF items
// (create, deploy, filter), VM templates (create, deploy, check-out, check-in) and the VMs they
// make (deleted with DELETE /rest/corvel/vm/{vm}).
//
//   auto content = std::make_shared<restfake::Content>();
//   srv->Install(content);
//   content->ScriptStates(sessionID, {"ACTIVE", "ERROR"});  // what the next reads report
//
// Records are kept as the JSON the client sent, with the fake's own members added ("id", ...).
// Unknown identifiers answer 404, malformed bodies 400.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

class Content : public Service {
 public:
  void Register(Server& s) override;

  // ---- What tests set up or look at (each call takes the service's lock) ----

  // A library as the server holds it (null when unknown).
  json::Value Library(const std::string& id) const;
  json::Value Item(const std::string& id) const;
  json::Value UpdateSession(const std::string& id) const;
  // The files the item holds (completed update sessions), by name.
  std::map<std::string, json::Value> ItemFiles(const std::string& itemID) const;
  // The bytes pushed to the upload endpoint of a session's file.
  std::string Uploaded(const std::string& sessionID, const std::string& name) const;
  // Adds an item directly (type, name, library), giving its id.
  std::string AddItem(const std::string& libraryID, const std::string& name, const std::string& type);
  // Adds a VM of this name, giving its id ("vm-1001", ...).
  std::string AddVM(const std::string& name);
  // The states the next reads of the update or download session report, one per read; the last
  // one stays. The session's "error_message" is {"default_message": message} in state "ERROR".
  void ScriptStates(const std::string& sessionID, std::vector<std::string> states, std::string message = "");
  // Update-session files of this name come back with status "ERROR" and this message.
  void FailFile(const std::string& name, std::string message);
  // The VMs that exist (deployed OVF items, deployed or checked-out templates), id to name.
  std::map<std::string, std::string> VMs() const;
  // Makes an OVF deployment answer {"succeeded": false, "error": error}.
  void FailDeploy(json::Value error);
  // Answers of the OVF filter action.
  void SetFilterResponse(json::Value v);
  // How many reads each update session has had.
  int Reads(const std::string& sessionID) const;

  // The base URL of upload and download endpoints ("https://host:port"), set by Register.
  std::string BaseURL() const;

  struct State;
  Content();
  ~Content() override;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace zt::test::restfake
