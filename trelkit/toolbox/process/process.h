// Guest processes of the guest toolbox: the escaper of texts placed in XML, the shell commands
// run with, and the default owner of processes. The values are made on first use and never
// change afterwards.
#pragma once

#include <string>
#include <string_view>

namespace zt::trelkit::toolbox::process {

// One left-to-right pass replacing each of  " % & ' < >  by its percent-encoded form (%22, %25,
// %26, %27, %3C, %3E); every other character is copied.
std::string EscapeXML(std::string_view s);

// "/bin/sh", or the full path of "bash" when the search path (PATH) holds one.
const std::string& shell();
// The value of USER; "toolbox" when that is unset or empty.
const std::string& defaultOwner();

// The shell for a given search path (the rule of shell()).
std::string shellFor(std::string_view path);

}  // namespace zt::trelkit::toolbox::process
