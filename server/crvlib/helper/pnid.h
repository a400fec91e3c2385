// The management server's primary network name (PNID), read once at start-up from the appliance's
// system name file and used from then on as the management server's host name.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::server::crvlib::helper {

// Reads the system name file (constant::kSystemNameInfoFile under the path root) and keeps its
// "PNID". On failure logs at fatal level "Failed to open %s: %v" or "Failed to read Corvel Primary
// Network ID (PNID) from %s: %v", which ends the process with status 1.
void InitCorvelPNIDHelper();

// The same without ending the process: the error carries the fatal text.
Status LoadCorvelPNID();

// The member "PNID" (a string) of the file's JSON object; other members are ignored.
Result<std::string> readCorvelPNID(std::string_view content);

// The PNID read at start-up ("" before).
const std::string& GetCrvPNID();
// Tests only.
void SetCrvPNIDForTest(std::string pnid);

}  // namespace zt::server::crvlib::helper
