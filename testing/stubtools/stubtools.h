// Stub programs of the appliance's tools for tests and the development runner.
//
// One program (zt-stubtool) plays every tool: it acts as the tool its name says ("authfwd-cli",
// "keyhold-cli", "certmint") and reads what to do from a JSON settings file beside it, "<its path>.json". Each
// run appends one JSON line to "<its path>.calls" recording what it was given.
//
//   ZT_CHECK(stubtools::Install(root, constant::kCertmintCLI, {{"mode", "sign"}, {"ca_cert", ...}}));
//   ... run the code that calls the tool at constant::AppliancePath(constant::kCertmintCLI) ...
//   auto calls = stubtools::Calls(root, constant::kCertmintCLI);
//
// Settings of every tool: "exit" (status to end with, default 0), "stdout" and "stderr" (texts
// written first), "hang" (true: wait until killed, after writing the texts).
// "authfwd-cli" takes exactly <command> "--server-name" <host> (else status 64) and answers
// "answers"[<command>] with a line feed (an unknown command: status 1).
// "keyhold-cli" takes exactly "entry" ("getcert" | "getkey") "--store" <store> "--alias" <alias>
// (else status 64) and writes "entries"["<store>/<alias>"]["cert"] (or ["key"]) as it stands (a
// missing entry: status 2).
// "certmint" takes exactly --gencertfromcsr --config <file> --csrfile <file> --cert <file>
// --validity <days> --server <name> (else status 64); "mode" "sign" (the default) signs the
// request with the CA in "ca_cert" and "ca_key" (PEM files) for the days given and writes the
// certificate to the --cert file, "empty" leaves that file as it is. Its call record also holds
// "config_exists", "config" (the configuration file's content) and "csr" (the request's).
// "guestpkg" takes exactly -cmd <command> -files <list> -setIgnoreCloudInit true -create <package>
// (else status 64), records "env" with IMGPREP_TMP_DIR and LD_LIBRARY_PATH, and writes the files
// list as the package unless "mode" is "fail" (status 1); "mode" "archive" writes instead a JSON
// document {"cmd", "files": [{"path", "content" (base64)}]} of the listed files (an unreadable
// one: status 66), which the control-plane VM emulator unpacks at first boot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.h"

namespace zt::test::stubtools {

// The stub program's own path in the build tree.
std::string StubProgram();

// Links root + appliance_path (folders made as needed) to the stub program and writes its
// settings beside it; a run record left from before is removed.
Status Install(std::string_view root, std::string_view appliance_path, const nlohmann::json& settings);

// The runs recorded so far, oldest first.
std::vector<nlohmann::json> Calls(std::string_view root, std::string_view appliance_path);

}  // namespace zt::test::stubtools
