#include "platform/flags/flags.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "platform/fmt/duration.h"
#include "platform/fmt/quote.h"
#include "platform/strings/numbers.h"

namespace zt::platform::flags {

namespace {

// The texts of Go's flag package for values that do not parse.
Error ParseError() {
  return errors::New("parse error");
}
Error RangeError() {
  return errors::New("value out of range");
}

// The flag package's texts for the parser's two kinds of failure.
Error ValueError(const Error& parse_failure) {
  const strings::NumError* ne = strings::AsNumError(parse_failure);
  return ne != nullptr && ne->kind == strings::NumError::Kind::kRange ? RangeError() : ParseError();
}

Result<bool> ParseBool(std::string_view s) {
  auto b = strings::ParseBool(s);
  if (!b) return errors::Fail(ValueError(b.error()));
  return *b;
}

// Go's integer flags: strconv.ParseInt(s, 0, 64).
Result<int64_t> ParseInt(std::string_view s) {
  auto n = strings::ParseInt(s, 0, 64);
  if (!n) return errors::Fail(ValueError(n.error()));
  return *n;
}

// A value kept either in the caller's variable or in the value itself.
template <class T>
class Stored : public Value {
 public:
  Stored(T* p, T def) : p_(p ? p : &own_) { *p_ = std::move(def); }
  T* Target() { return p_; }

 protected:
  T own_{};
  T* p_;
};

class BoolValue final : public Stored<bool> {
 public:
  using Stored::Stored;
  std::string String() const override { return *p_ ? "true" : "false"; }
  Status Set(std::string_view text) override {
    ZT_TRY(*p_, ParseBool(text));
    return {};
  }
  bool IsBoolFlag() const override { return true; }
  std::string TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }
};

class StringValue final : public Stored<std::string> {
 public:
  using Stored::Stored;
  std::string String() const override { return *p_; }
  Status Set(std::string_view text) override {
    p_->assign(text);
    return {};
  }
  std::string TypeName() const override { return "string"; }
};

class IntValue final : public Stored<int64_t> {
 public:
  using Stored::Stored;
  std::string String() const override { return std::to_string(*p_); }
  Status Set(std::string_view text) override {
    ZT_TRY(*p_, ParseInt(text));
    return {};
  }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }
};

class DurationValue final : public Stored<std::chrono::nanoseconds> {
 public:
  using Stored::Stored;
  std::string String() const override { return gofmt::FormatDuration(*p_); }
  Status Set(std::string_view text) override {
    auto d = gofmt::ParseDuration(text);
    if (!d) return errors::Fail(ParseError());
    *p_ = *d;
    return {};
  }
  std::string TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }
};

class FuncValue final : public Value {
 public:
  explicit FuncValue(std::function<Status(std::string_view)> fn) : fn_(std::move(fn)) {}
  std::string String() const override { return ""; }
  Status Set(std::string_view text) override { return fn_(text); }

 private:
  std::function<Status(std::string_view)> fn_;
};

// The word after the flag's name and the usage without backquotes (Go's flag.UnquoteUsage).
std::pair<std::string, std::string> UnquoteUsage(const Value& value, const std::string& usage) {
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string word = usage.substr(open + 1, close - open - 1);
      return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
    }
  }
  return {value.TypeName(), usage};
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

Value& FlagSet::Define(std::unique_ptr<Value> value, std::string name, std::string usage) {
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    throw std::invalid_argument("flag name " + gofmt::Quote(name) + " is empty, begins with - or contains =");
  }
  if (formal_.contains(name)) {
    throw std::logic_error(name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name);
  }
  Value& v = *value;
  std::string def = v.String();
  std::string key = name;
  formal_.emplace(std::move(key), Flag{std::move(name), std::move(usage), std::move(def), std::move(value)});
  return v;
}

bool* FlagSet::Bool(std::string name, bool def, std::string usage) {
  return static_cast<BoolValue&>(
             Define(std::make_unique<BoolValue>(nullptr, def), std::move(name), std::move(usage)))
      .Target();
}

std::string* FlagSet::String(std::string name, std::string def, std::string usage) {
  return static_cast<StringValue&>(Define(std::make_unique<StringValue>(nullptr, std::move(def)),
                                          std::move(name), std::move(usage)))
      .Target();
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string usage) {
  return static_cast<IntValue&>(
             Define(std::make_unique<IntValue>(nullptr, def), std::move(name), std::move(usage)))
      .Target();
}

std::chrono::nanoseconds* FlagSet::Duration(std::string name, std::chrono::nanoseconds def,
                                            std::string usage) {
  return static_cast<DurationValue&>(
             Define(std::make_unique<DurationValue>(nullptr, def), std::move(name), std::move(usage)))
      .Target();
}

void FlagSet::BoolVar(bool* p, std::string name, bool def, std::string usage) {
  Define(std::make_unique<BoolValue>(p, def), std::move(name), std::move(usage));
}

void FlagSet::StringVar(std::string* p, std::string name, std::string def, std::string usage) {
  Define(std::make_unique<StringValue>(p, std::move(def)), std::move(name), std::move(usage));
}

void FlagSet::IntVar(int64_t* p, std::string name, int64_t def, std::string usage) {
  Define(std::make_unique<IntValue>(p, def), std::move(name), std::move(usage));
}

void FlagSet::DurationVar(std::chrono::nanoseconds* p, std::string name, std::chrono::nanoseconds def,
                          std::string usage) {
  Define(std::make_unique<DurationValue>(p, def), std::move(name), std::move(usage));
}

void FlagSet::Func(std::string name, std::string usage, std::function<Status(std::string_view)> fn) {
  Define(std::make_unique<FuncValue>(std::move(fn)), std::move(name), std::move(usage));
}

void FlagSet::Var(std::unique_ptr<Value> value, std::string name, std::string usage) {
  Define(std::move(value), std::move(name), std::move(usage));
}

void FlagSet::Fail(ParseResult& r, std::string error) const {
  r.outcome = Outcome::kError;
  r.output = error + "\n" + Usage();
  r.error = std::move(error);
  r.args.clear();
}

ParseResult FlagSet::Parse(std::span<const std::string> args) {
  ParseResult r;
  size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // "-" alone is an argument too
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      Fail(r, "bad flag syntax: " + std::string(s));
      break;
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    auto it = formal_.find(name);
    if (it == formal_.end()) {
      if (name == "help" || name == "h") {
        r.outcome = Outcome::kHelp;
        r.output = Usage();
      } else {
        Fail(r, "flag provided but not defined: -" + std::string(name));
      }
      break;
    }
    Value& v = *it->second.value;
    if (v.IsBoolFlag()) {
      if (has_value) {
        if (auto st = v.Set(value); !st) {
          Fail(r, "invalid boolean value " + gofmt::Quote(value) + " for -" + std::string(name) + ": " +
                      st.error().Message());
          break;
        }
      } else if (auto st = v.Set("true"); !st) {
        Fail(r, "invalid boolean flag " + std::string(name) + ": " + st.error().Message());
        break;
      }
    } else {
      if (!has_value && i < args.size()) {
        value = args[i++];
        has_value = true;
      }
      if (!has_value) {
        Fail(r, "flag needs an argument: -" + std::string(name));
        break;
      }
      if (auto st = v.Set(value); !st) {
        Fail(r, "invalid value " + gofmt::Quote(value) + " for flag -" + std::string(name) + ": " +
                    st.error().Message());
        break;
      }
    }
    actual_.insert(it->first);
  }
  if (r.outcome == Outcome::kOk) {
    r.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  } else {
    Output() << r.output << std::flush;
  }
  return r;
}

std::vector<std::string> FlagSet::ParseOrExit(std::span<const std::string> args) {
  ParseResult r = Parse(args);
  switch (r.outcome) {
    case Outcome::kOk:
      break;
    case Outcome::kHelp:
      std::exit(0);
    case Outcome::kError:
      std::exit(2);
  }
  return std::move(r.args);
}

std::vector<std::string> FlagSet::ParseOrExit(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k)
    args.emplace_back(argv[k]);
  return ParseOrExit(args);
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return errors::Failf("no such flag -{}", name);
  ZT_CHECK(it->second.value->Set(value));
  actual_.insert(it->first);
  return {};
}

bool FlagSet::IsSet(std::string_view name) const {
  return actual_.contains(name);
}

void FlagSet::SetOutput(std::ostream& out) {
  output_ = &out;
}

std::ostream& FlagSet::Output() const {
  return output_ ? *output_ : std::cerr;
}

void FlagSet::SetUsage(std::function<std::string(const FlagSet&)> usage) {
  usage_ = std::move(usage);
}

std::string FlagSet::Usage() const {
  if (usage_) return usage_(*this);
  return (name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n") + Defaults();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;
    auto [word, usage] = UnquoteUsage(*flag.value, flag.usage);
    if (!word.empty()) line += " " + word;
    // One-letter bool flags are common enough to keep their usage on the same line; four
    // spaces before the tab align for both 4- and 8-space tab stops.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    if (flag.def_value != flag.value->ZeroString()) {
      if (dynamic_cast<const StringValue*>(flag.value.get()) != nullptr) {
        line += " (default " + gofmt::Quote(flag.def_value) + ")";
      } else {
        line += " (default " + flag.def_value + ")";
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace zt::platform::flags
