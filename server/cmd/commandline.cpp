#include "server/cmd/commandline.h"

#include <utility>

#include "platform/flags/flags.h"

namespace zt::server::cmd {

namespace flags = platform::flags;

ParsedCommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args,
                                   std::ostream& out, std::ostream& err) {
  ParsedCommandLine parsed;
  CommandLine& cl = parsed.line;
  flags::FlagSet fs(program);
  fs.SetOutput(err);
  fs.StringVar(&cl.configfile, "configfile", "", "Path to config file");
  fs.StringVar(&cl.logfile, "logfile", "", "Path to log file");
  fs.StringVar(&cl.auditLogfile, "audit-logfile", "", "Path to audit log file");
  fs.StringVar(&cl.incidentLogfile, "incident-logfile", "", "Path to incident log file");
  fs.IntVar(&cl.port, "port", 8920, "Port on which RELLUM requests are served");

  flags::ParseResult r = fs.Parse(args);
  switch (r.outcome) {
    case flags::Outcome::kHelp:
      parsed.exit_code = 0;
      return parsed;
    case flags::Outcome::kError:
      parsed.exit_code = 2;
      return parsed;
    case flags::Outcome::kOk:
      break;
  }
  cl.trailing = std::move(r.args);

  const std::pair<const std::string*, const char*> required[] = {
      {&cl.configfile, "configfile"},
      {&cl.logfile, "logfile"},
      {&cl.auditLogfile, "audit-logfile"},
      {&cl.incidentLogfile, "incident-logfile"},
  };
  for (const auto& [value, name] : required) {
    if (value->empty()) {
      out << name << " option not specified\n";
      out.flush();
      parsed.exit_code = 1;
      return parsed;
    }
  }
  return parsed;
}

}  // namespace zt::server::cmd
