// The datastore browser of a simulated datastore: SearchDatastore_Task lists one folder of a
// datastore, SearchDatastoreSubFolders_Task that folder and every folder below it (depth first,
// each folder after the folders below it). Entries are chosen by the search spec's query kinds
// and its name patterns (platform/path Match; no pattern lists no file) and answered as file
// records with the details asked for.
//
// The searched folder is resolved inside the datastore's directory like every datastore path
// (datastoreFilePath: ".." stops at the datastore's top, links leading out are refused); symbolic
// links are listed but never followed into.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostDatastoreBrowser : public Object {
 public:
  explicit HostDatastoreBrowser(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered browser listing the datastores ds.
  static std::shared_ptr<HostDatastoreBrowser> New(const std::vector<MOR>& ds);

  const Operations& Ops() const override;

  xml::Value SearchDatastoreTask(Context& ctx, const xml::Value& req);
  xml::Value SearchDatastoreSubFoldersTask(Context& ctx, const xml::Value& req);

 private:
  xml::Value search(Context& ctx, const xml::Value& req, bool recurse);
};

}  // namespace zt::trelkit::simulator
