#include "trelkit/simulator/quarn/guests.h"

#include <algorithm>
#include <array>

namespace zt::trelkit::simulator::quarn {

namespace {

constexpr std::array<std::string_view, 148> kGuestIds{{
    "dosGuest", "win31Guest", "win95Guest", "win98Guest", "winMeGuest", "winNTGuest", "win2000ProGuest",
    "win2000ServGuest", "win2000AdvServGuest", "winXPHomeGuest", "winXPProGuest", "winXPPro64Guest",
    "winNetWebGuest", "winNetStandardGuest", "winNetEnterpriseGuest", "winNetDatacenterGuest",
    "winNetBusinessGuest", "winNetStandard64Guest", "winNetEnterprise64Guest", "winLonghornGuest",
    "winLonghorn64Guest", "winNetDatacenter64Guest", "winVistaGuest", "winVista64Guest", "windows7Guest",
    "windows7_64Guest", "windows7Server64Guest", "windows8Guest", "windows8_64Guest", "windows8Server64Guest",
    "windows9Guest", "windows9_64Guest", "windows9Server64Guest", "windowsHyperVGuest", "freebsdGuest",
    "freebsd64Guest", "redhatGuest", "rhel2Guest", "rhel3Guest", "rhel3_64Guest", "rhel4Guest",
    "rhel4_64Guest", "rhel5Guest", "rhel5_64Guest", "rhel6Guest", "rhel6_64Guest", "rhel7Guest",
    "rhel7_64Guest", "centosGuest", "centos64Guest", "centos6Guest", "centos6_64Guest", "centos7Guest",
    "centos7_64Guest", "oracleLinuxGuest", "oracleLinux64Guest", "oracleLinux6Guest", "oracleLinux6_64Guest",
    "oracleLinux7Guest", "oracleLinux7_64Guest", "suseGuest", "suse64Guest", "slesGuest", "sles64Guest",
    "sles10Guest", "sles10_64Guest", "sles11Guest", "sles11_64Guest", "sles12Guest", "sles12_64Guest",
    "nld9Guest", "oesGuest", "sjdsGuest", "mandrakeGuest", "mandrivaGuest", "mandriva64Guest",
    "turboLinuxGuest", "turboLinux64Guest", "ubuntuGuest", "ubuntu64Guest", "debian4Guest", "debian4_64Guest",
    "debian5Guest", "debian5_64Guest", "debian6Guest", "debian6_64Guest", "debian7Guest", "debian7_64Guest",
    "debian8Guest", "debian8_64Guest", "debian9Guest", "debian9_64Guest", "debian10Guest", "debian10_64Guest",
    "asianux3Guest", "asianux3_64Guest", "asianux4Guest", "asianux4_64Guest", "asianux5_64Guest",
    "asianux7_64Guest", "opensuseGuest", "opensuse64Guest", "fedoraGuest", "fedora64Guest", "coreos64Guest",
    "brannixPyrix64Guest", "other24xLinuxGuest", "other26xLinuxGuest", "otherLinuxGuest", "other3xLinuxGuest",
    "genericLinuxGuest", "other24xLinux64Guest", "other26xLinux64Guest", "other3xLinux64Guest",
    "otherLinux64Guest", "solaris6Guest", "solaris7Guest", "solaris8Guest", "solaris9Guest", "solaris10Guest",
    "solaris10_64Guest", "solaris11_64Guest", "os2Guest", "eComStationGuest", "eComStation2Guest",
    "netware4Guest", "netware5Guest", "netware6Guest", "openServer5Guest", "openServer6Guest",
    "unixWare7Guest", "darwinGuest", "darwin64Guest", "darwin10Guest", "darwin10_64Guest", "darwin11Guest",
    "darwin11_64Guest", "darwin12_64Guest", "darwin13_64Guest", "darwin14_64Guest", "darwin15_64Guest",
    "darwin16_64Guest", "quarncoreGuest", "quarncore5Guest", "quarncore6Guest", "quarncore65Guest",
    "otherGuest", "otherGuest64",
}};

}  // namespace

std::span<const std::string_view> GuestID() { return kGuestIds; }

bool IsGuestID(std::string_view id) {
  return std::find(kGuestIds.begin(), kGuestIds.end(), id) != kGuestIds.end();
}

const std::map<std::string, std::string, std::less<>>& ExtraConfigAlias() {
  static const std::map<std::string, std::string, std::less<>> aliases{{"ip0", "SET.guest.ipAddress"}};
  return aliases;
}

}  // namespace zt::trelkit::simulator::quarn
