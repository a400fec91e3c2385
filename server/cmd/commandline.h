// The command line of zeltorsvc: five settings given with a leading dash.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zt::server::cmd {

struct CommandLine {
  std::string configfile;
  std::string logfile;
  std::string auditLogfile;
  std::string incidentLogfile;
  int64_t port = 8920;
  // Words after the settings; not used, only reported.
  std::vector<std::string> trailing;
};

struct ParsedCommandLine {
  // -1: go on; otherwise the status the process ends with (0 after -h, 1 for a missing path,
  // 2 for a malformed command line). The texts have been written to out/err.
  int exit_code = -1;
  CommandLine line;
};

// Parses the words after the program name. The parser's usage and errors go to err; a missing
// path setting is one line on out ("configfile option not specified").
ParsedCommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args,
                                   std::ostream& out, std::ostream& err);

}  // namespace zt::server::cmd
