// Fixed file paths of the appliance, in one table.
//
// Every path the daemon opens on its own (not given on the command line) is one of these. The
// table is rooted at "/" on the appliance; tests and the development runner point it at a private
// folder with SetPathRoot (or the ZELTORSVC_ROOT environment variable read by InitPathRoot) before
// any task starts.
#pragma once

#include <string>
#include <string_view>

namespace zt::server::constant {

inline constexpr std::string_view kFeaturesFile = "/etc/brannix/zeltor/features.yaml";
inline constexpr std::string_view kVersionsFile = "/etc/brannix/zeltor/zeltor_versions.yaml";
inline constexpr std::string_view kSolutionFile =
    "/storage/lifecycle/brannix-zeltor/holvanelet/holvane-zeltor-solution.json";
inline constexpr std::string_view kSystemNameInfoFile = "/etc/brannix/systemname_info.json";
inline constexpr std::string_view kMessageCatalogArchive = "/etc/brannix/zeltor/zeltorsvcResourceBundle.zip";
// The file trees of agent files served over HTTP: control-plane VM images, node-agent packages.
inline constexpr std::string_view kAgentFilesDir = "/storage/core/brannix-zeltor/zeltoragent/";
inline constexpr std::string_view kHolvaneletFilesDir = "/storage/core/brannix-zeltor/holvanelet/";
// The PostgreSQL client's password file of the service's database user.
inline constexpr std::string_view kPgPassFile = "/etc/brannix/zeltor/.pgpass";
// The service secret: the raw AES key that encrypts every stored credential (0600).
inline constexpr std::string_view kServiceSecretFile = "/etc/brannix/zeltor/keyForCryptography.dat";
// Appliance tools the service runs: the local authentication framework tool and the certificate
// authority's signing tool.
inline constexpr std::string_view kAuthfwdCLI = "/usr/lib/brannix-authfwd/bin/authfwd-cli";
inline constexpr std::string_view kCertmintCLI = "/usr/lib/brannix-quilca/bin/certmint";
// The local certificate store tool: solution users' certificates and keys by store and alias.
inline constexpr std::string_view kKeyholdCLI = "/usr/lib/brannix-authfwd/bin/keyhold-cli";
// The token service's trusted certificates, kept by the appliance (passed on unread).
inline constexpr std::string_view kStsTrustedCertsFile = "/var/brannix/zeltor/certs/sts-trusted.json";
// The guest customization package tool and the libraries it loads.
inline constexpr std::string_view kGuestPkgTool = "/usr/lib/brannix-corx/imgprep/linux/bin64/guestpkg";
inline constexpr std::string_view kGuestPkgLibDir = "/usr/lib/brannix-corx/imgprep/linux/bin64/";
inline constexpr std::string_view kCorxLibDir = "/usr/lib/brannix-corx/";
// The system's bundle of trusted certificate authorities, which holds the appliance's own; the
// management server's clients trust it (under a private root: the local peers' CA).
inline constexpr std::string_view kCABundleFile = "/etc/ssl/certs/ca-certificates.crt";
// The storage service account (user name, password, last change), made by the first-boot setup
// and rewritten after every password rotation (0600).
inline constexpr std::string_view kStorageUserFile = "/etc/brannix/zeltor/.storageUser";
// The folder of the account files of service accounts without a file name of their own.
inline constexpr std::string_view kServiceAccountDir = "/etc/brannix/zeltor";
// The script that adds service accounts to single sign-on groups, and its interpreter.
inline constexpr std::string_view kPythonBin = "/usr/bin/python";
inline constexpr std::string_view kServiceAccountGroupsScript =
    "/usr/lib/brannix-zeltor/py-modules/service_account_groups.py";

// Reads ZELTORSVC_ROOT once; call from main before any other task exists.
void InitPathRoot();
void SetPathRoot(std::string root);
const std::string& PathRoot();

// The appliance path under the current root ("/etc/x" -> "<root>/etc/x"; unchanged when the root is "").
std::string AppliancePath(std::string_view path);

}  // namespace zt::server::constant
