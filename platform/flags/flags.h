// Command lines in the single-dash long-flag style of Go's flag package:
//   zeltorsvc -config /etc/z.yaml -port=8080 -v --timeout 1m30s rest...
//
// "-name value", "-name=value" and the same with "--"; a bool flag never takes the next
// argument ("-v", "-v=false"). Parsing stops at the first argument that is not a flag, or after
// "--". "-h" and "-help" print the usage unless defined as flags. Errors and the usage text read
// as Go's: "flag provided but not defined: -x", `invalid value "abc" for flag -port: parse error`,
// "flag needs an argument: -name", then "Usage of <name>:" and one entry per flag in name order.
//
//   flags::FlagSet fs(argv[0]);
//   int64_t* port = fs.Int("port", 8080, "listen `port`");
//   std::vector<std::string> rest = fs.ParseOrExit(argc, argv);  // exits 0 on -h, 2 on errors
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::platform::flags {

// The value behind a flag (Go's flag.Value).
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  // The error's text follows `invalid value "<text>" for flag -<name>: `.
  virtual Status Set(std::string_view text) = 0;
  // Bool flags need no argument: "-v" sets "true".
  virtual bool IsBoolFlag() const { return false; }
  // The word after the flag's name in the usage ("int", "duration"); empty for none.
  virtual std::string TypeName() const { return "value"; }
  // String() of the zero value; a default equal to it is not shown in the usage.
  virtual std::string ZeroString() const { return ""; }
};

enum class Outcome { kOk, kHelp, kError };

struct ParseResult {
  Outcome outcome = Outcome::kOk;
  // The error line without its newline, e.g. "flag needs an argument: -name"; empty unless kError.
  std::string error;
  // Everything Parse wrote to the output: the error line and the usage, or the usage for -h.
  std::string output;
  // The arguments after the flags (kOk only).
  std::vector<std::string> args;

  bool ok() const { return outcome == Outcome::kOk; }
};

class FlagSet {
 public:
  // name is shown as "Usage of <name>:"; with an empty name the heading is "Usage:".
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Flags whose values the set keeps: the pointers stay valid as long as the set.
  // In the usage text, a name in `backquotes` becomes the word after the flag.
  bool* Bool(std::string name, bool def, std::string usage);
  std::string* String(std::string name, std::string def, std::string usage);
  int64_t* Int(std::string name, int64_t def, std::string usage);
  std::chrono::nanoseconds* Duration(std::string name, std::chrono::nanoseconds def, std::string usage);

  // Flags stored in the caller's variables, which are set to the default at once.
  void BoolVar(bool* p, std::string name, bool def, std::string usage);
  void StringVar(std::string* p, std::string name, std::string def, std::string usage);
  // Decimal, or 0x/0o/0b/0-prefixed as Go reads integers ("0x1f", "017", "1_000").
  void IntVar(int64_t* p, std::string name, int64_t def, std::string usage);
  // Durations as gofmt::ParseDuration reads them ("1m30s", "250ms").
  void DurationVar(std::chrono::nanoseconds* p, std::string name, std::chrono::nanoseconds def,
                   std::string usage);
  // fn gets the text each time the flag is given (Go's flag.Func).
  void Func(std::string name, std::string usage, std::function<Status(std::string_view)> fn);
  void Var(std::unique_ptr<Value> value, std::string name, std::string usage);

  // Parses the arguments after the program name. Writes what it reports (error line and usage,
  // or the usage for -h) to Output() and returns the same text in the result.
  ParseResult Parse(std::span<const std::string> args);
  // Parse, then exit with status 0 after -h and 2 after an error; returns the remaining args.
  std::vector<std::string> ParseOrExit(std::span<const std::string> args);
  std::vector<std::string> ParseOrExit(int argc, const char* const* argv);  // skips argv[0]

  // Sets a flag as the command line would; errors for unknown names and bad values.
  Status Set(std::string_view name, std::string_view value);
  // True once the flag was given on the command line or through Set.
  bool IsSet(std::string_view name) const;

  // Where Parse writes; std::cerr until set. The stream must outlive the set.
  void SetOutput(std::ostream& out);
  std::ostream& Output() const;
  // Replaces the usage text that errors and -h print (by default "Usage of <name>:\n" followed
  // by Defaults()).
  void SetUsage(std::function<std::string(const FlagSet&)> usage);
  std::string Usage() const;
  // One entry per flag in name order, Go's PrintDefaults layout:
  //   "  -name type\n    \tusage (default value)\n"; one-letter bool flags on one line: "  -v\tusage\n".
  std::string Defaults() const;
  const std::string& Name() const { return name_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string def_value;
    std::unique_ptr<Value> value;
  };

  Value& Define(std::unique_ptr<Value> value, std::string name, std::string usage);
  // Writes the error line and the usage; the result becomes kError.
  void Fail(ParseResult& r, std::string error) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::set<std::string, std::less<>> actual_;
  std::ostream* output_ = nullptr;
  std::function<std::string(const FlagSet&)> usage_;
};

}  // namespace zt::platform::flags
