#include "trelkit/simulator/guest_program.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "trelkit/simulator/guest_operations.h"
#include "trelkit/simulator/guest_state.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace errors = ::zt::platform::errors;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

platform::timex::ZonedTime guestNow() { return platform::timex::ZonedTime(std::chrono::system_clock::now(), 0); }

// ---- paths and command lines ----

std::optional<std::string> guestCleanPath(std::string_view path, std::string_view base) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string whole = path.front() == '/' ? std::string(path) : std::string(base) + "/" + std::string(path);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= whole.size()) {
    size_t j = whole.find('/', i);
    if (j == std::string::npos) j = whole.size();
    std::string_view part(whole.data() + i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? std::string("/") : out;
}

Result<GuestCommandLine> parseGuestCommandLine(std::string_view s) {
  struct Token {
    std::string text;
    bool op = false;
    int fd = 1;
    bool append = false;
    bool dupToOut = false;
  };
  std::vector<Token> tokens;
  std::string word;
  bool inWord = false;   // a word has begun (it may be empty: '')
  bool quoted = false;   // some of the word was quoted or escaped
  auto flush = [&] {
    if (inWord) tokens.push_back(Token{std::move(word)});
    word.clear();
    inWord = quoted = false;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      flush();
    } else if (c == '\'') {
      size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return errors::Fail(errors::New("unterminated quote"));
      word.append(s.substr(i + 1, end - i - 1));
      inWord = quoted = true;
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < s.size() && s[j] != '"'; ++j) {
        if (s[j] == '\\' && j + 1 < s.size() && std::string_view("\"\\$`").find(s[j + 1]) != std::string_view::npos) ++j;
        word.push_back(s[j]);
      }
      if (j >= s.size()) return errors::Fail(errors::New("unterminated quote"));
      inWord = quoted = true;
      i = j;
    } else if (c == '\\') {
      if (i + 1 < s.size()) word.push_back(s[++i]);
      inWord = quoted = true;
    } else if (c == '>') {
      Token op{{}, true};
      if (inWord && !quoted && (word == "1" || word == "2")) {
        op.fd = word == "2" ? 2 : 1;
        word.clear();
        inWord = false;
      } else {
        flush();
      }
      if (i + 1 < s.size() && s[i + 1] == '>') {
        op.append = true;
        ++i;
      }
      if (i + 2 < s.size() && s[i + 1] == '&' && s[i + 2] == '1' && op.fd == 2 && !op.append) {
        op.dupToOut = true;
        i += 2;
      }
      tokens.push_back(std::move(op));
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  flush();
  GuestCommandLine line;
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (!t.op) {
      line.Args.push_back(std::move(t.text));
      continue;
    }
    if (t.dupToOut) {
      line.StderrToStdout = true;
      continue;
    }
    if (i + 1 >= tokens.size() || tokens[i + 1].op) return errors::Fail(errors::New("redirection without a target"));
    std::string target = std::move(tokens[++i].text);
    if (t.fd == 2) {
      line.StderrPath = std::move(target);
      line.AppendStderr = t.append;
      line.StderrToStdout = false;
    } else {
      line.StdoutPath = std::move(target);
      line.AppendStdout = t.append;
    }
  }
  return line;
}

// ---- the guest state ----

const GuestNode* GuestVmState::find(const std::string& clean) const {
  auto it = Files.find(clean);
  return it == Files.end() ? nullptr : &it->second;
}

int32_t GuestVmState::uidOf(std::string_view user) const {
  if (user == "root") return 0;
  int32_t uid = 1000;
  for (const auto& [name, pw] : Accounts) {
    if (name == user) return uid;
    if (name != "root") ++uid;
  }
  return uid;
}

std::string guestParentOf(const std::string& clean) {
  size_t slash = clean.rfind('/');
  return slash == 0 ? std::string("/") : clean.substr(0, slash);
}

Status GuestVmState::makeDirs(const std::string& clean, int64_t mode, int32_t uid) {
  if (const GuestNode* n = find(clean)) {
    if (!n->Directory) return errors::Fail(errors::New(clean + ": not a directory"));
    return {};
  }
  if (clean != "/") ZT_CHECK(makeDirs(guestParentOf(clean), 0755, uid));
  GuestNode& dir = Files[clean];
  dir.Directory = true;
  dir.Mode = mode;
  dir.Uid = dir.Gid = uid;
  dir.Modified = guestNow();
  return {};
}

Status GuestVmState::writeFile(const std::string& clean, std::string_view content, bool append, int64_t mode,
                               int32_t uid, bool parents) {
  if (clean == "/") return errors::Fail(errors::New("/: is a directory"));
  std::string parent = guestParentOf(clean);
  const GuestNode* p = find(parent);
  if (p == nullptr && parents) {
    ZT_CHECK(makeDirs(parent, 0755, 0));
  } else if (p == nullptr) {
    return errors::Fail(errors::New(parent + ": no such directory"));
  } else if (!p->Directory) {
    return errors::Fail(errors::New(parent + ": not a directory"));
  }
  auto it = Files.find(clean);
  if (it != Files.end() && it->second.Directory) return errors::Fail(errors::New(clean + ": is a directory"));
  if (it == Files.end()) {
    GuestNode n;
    n.Mode = mode;
    n.Uid = n.Gid = uid;
    it = Files.emplace(clean, std::move(n)).first;
  }
  if (append) {
    it->second.Content.append(content);
  } else {
    it->second.Content.assign(content);
  }
  it->second.Modified = guestNow();
  return {};
}

void GuestVmState::removeTree(const std::string& clean) {
  if (clean == "/") {
    std::erase_if(Files, [](const auto& kv) { return kv.first != "/"; });
    return;
  }
  Files.erase(clean);
  std::string prefix = clean + "/";
  for (auto it = Files.lower_bound(prefix); it != Files.end() && it->first.starts_with(prefix);) it = Files.erase(it);
}

std::vector<std::pair<std::string, const GuestNode*>> GuestVmState::children(const std::string& clean) const {
  std::vector<std::pair<std::string, const GuestNode*>> out;
  std::string prefix = clean == "/" ? std::string("/") : clean + "/";
  for (auto it = Files.lower_bound(prefix); it != Files.end() && it->first.starts_with(prefix); ++it) {
    if (it->first.size() == prefix.size()) continue;  // "/" itself
    std::string rest = it->first.substr(prefix.size());
    if (rest.find('/') != std::string::npos) continue;
    out.emplace_back(rest, &it->second);
  }
  return out;
}

void GuestVmState::finish(GuestProcess& p, int32_t code, std::string_view out, std::string_view err) {
  p.End = guestNow();
  p.ExitCode = code;
  const GuestCommandLine& l = p.Line;
  // The files were made when the process started; what ends up in them is written now. Paths
  // that can no longer be written (their directory was removed) lose the output, as they would.
  if (!l.StdoutPath.empty()) {
    (void)writeFile(l.StdoutPath, out, true, 0644, p.Uid, false);
    if (l.StderrToStdout) (void)writeFile(l.StdoutPath, err, true, 0644, p.Uid, false);
  }
  if (!l.StderrPath.empty() && !l.StderrToStdout) (void)writeFile(l.StderrPath, err, true, 0644, p.Uid, false);
}

// ---- accounts and program hosts ----

namespace {

struct ProgramTable {
  std::mutex mu;
  std::pair<std::string, std::string> account{"root", "zeltor"};
  struct Entry {
    uint64_t id;
    std::shared_ptr<GuestProgramHost> host;
  };
  std::map<std::string, Entry, std::less<>> hosts;
  uint64_t nextID = 1;
};

ProgramTable& programs() {
  static ProgramTable* t = new ProgramTable;
  return *t;
}

class FnHost final : public GuestProgramHost {
 public:
  explicit FnHost(GuestProgramFn fn) : fn_(std::move(fn)) {}
  Result<GuestRun> Start(GuestVmHandle& vm, const GuestProgramSpec& spec) override { return fn_(vm, spec); }

 private:
  GuestProgramFn fn_;
};

}  // namespace

void SetDefaultGuestAccount(std::string user, std::string password) {
  ProgramTable& t = programs();
  std::lock_guard lock(t.mu);
  t.account = {std::move(user), std::move(password)};
}

std::pair<std::string, std::string> defaultGuestAccount() {
  ProgramTable& t = programs();
  std::lock_guard lock(t.mu);
  return t.account;
}

std::shared_ptr<GuestProgramHost> guestProgramHost(std::string_view path) {
  ProgramTable& t = programs();
  std::lock_guard lock(t.mu);
  auto it = t.hosts.find(path);
  if (it == t.hosts.end()) it = t.hosts.find(std::string_view("*"));
  return it == t.hosts.end() ? nullptr : it->second.host;
}

GuestProgramRegistration RegisterGuestProgram(std::string path, std::shared_ptr<GuestProgramHost> host) {
  ProgramTable& t = programs();
  std::lock_guard lock(t.mu);
  uint64_t id = t.nextID++;
  t.hosts[path] = ProgramTable::Entry{id, std::move(host)};
  return GuestProgramRegistration(std::move(path), id);
}

GuestProgramRegistration RegisterGuestProgram(std::string path, GuestProgramFn fn) {
  return RegisterGuestProgram(std::move(path), std::make_shared<FnHost>(std::move(fn)));
}

GuestProgramRegistration::GuestProgramRegistration(GuestProgramRegistration&& o) noexcept
    : path_(std::move(o.path_)), id_(std::exchange(o.id_, 0)) {}

GuestProgramRegistration& GuestProgramRegistration::operator=(GuestProgramRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    path_ = std::move(o.path_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

GuestProgramRegistration::~GuestProgramRegistration() { Reset(); }

void GuestProgramRegistration::Reset() {
  if (id_ == 0) return;
  ProgramTable& t = programs();
  std::lock_guard lock(t.mu);
  auto it = t.hosts.find(path_);
  if (it != t.hosts.end() && it->second.id == id_) t.hosts.erase(it);
  id_ = 0;
}

// ---- handles ----

GuestVmHandle GuestVmAccess::Make(std::shared_ptr<GuestVmState> state) {
  GuestVmHandle h;
  h.ref_ = state->Vm;
  h.state_ = std::move(state);
  return h;
}

Result<GuestVmHandle> GuestVm(const MOR& ref) {
  std::shared_ptr<GuestOperationsManager> ops = guestOperations();
  if (!ops) return errors::Fail(errors::New("the inventory has no guest operations"));
  ZT_TRY(std::shared_ptr<GuestVmState> state, ops->guest(ref));
  return GuestVmAccess::Make(std::move(state));
}

namespace {

std::unexpected<Error> noGuest() { return errors::Fail(errors::New("no guest")); }

// The VM of a state while it is still a VM of the current inventory.
std::shared_ptr<VirtualMachine> liveVM(const GuestVmState& s) {
  ObjectPtr obj = s.VmObject.lock();
  if (!obj || Map().Get(s.Vm) != obj) return nullptr;
  return std::dynamic_pointer_cast<VirtualMachine>(obj);
}

Result<std::string> cleanOrError(std::string_view path) {
  std::optional<std::string> clean = guestCleanPath(path);
  if (!clean) return errors::Fail(errors::New(fmt::format("invalid guest path \"{}\"", path)));
  return *clean;
}

}  // namespace

std::string GuestVmHandle::Name() const {
  if (!state_) return {};
  std::shared_ptr<VirtualMachine> vm = liveVM(*state_);
  if (!vm) return {};
  std::string name;
  auto ctx = Context::New();
  Map().WithLock(*ctx, *vm, [&] { name = Text(vm->Mo(), "Name"); });
  return name;
}

Result<std::string> GuestVmHandle::ReadFile(std::string_view path) const {
  if (!state_) return noGuest();
  ZT_TRY(std::string clean, cleanOrError(path));
  std::lock_guard lock(state_->Mu);
  const GuestNode* n = state_->find(clean);
  if (n == nullptr) return errors::Fail(errors::New(clean + ": file not found"));
  if (n->Directory) return errors::Fail(errors::New(clean + ": is a directory"));
  return n->Content;
}

Status GuestVmHandle::WriteFile(std::string_view path, std::string_view content, int64_t mode) {
  if (!state_) return noGuest();
  ZT_TRY(std::string clean, cleanOrError(path));
  std::lock_guard lock(state_->Mu);
  auto it = state_->Files.find(clean);
  if (it != state_->Files.end() && !it->second.Directory) it->second.Mode = mode;
  return state_->writeFile(clean, content, false, mode, 0, true);
}

Status GuestVmHandle::AppendFile(std::string_view path, std::string_view content) {
  if (!state_) return noGuest();
  ZT_TRY(std::string clean, cleanOrError(path));
  std::lock_guard lock(state_->Mu);
  return state_->writeFile(clean, content, true, 0644, 0, true);
}

bool GuestVmHandle::Exists(std::string_view path) const {
  if (!state_) return false;
  std::optional<std::string> clean = guestCleanPath(path);
  if (!clean) return false;
  std::lock_guard lock(state_->Mu);
  return state_->find(*clean) != nullptr;
}

Status GuestVmHandle::MakeDirectory(std::string_view path, int64_t mode) {
  if (!state_) return noGuest();
  ZT_TRY(std::string clean, cleanOrError(path));
  std::lock_guard lock(state_->Mu);
  return state_->makeDirs(clean, mode, 0);
}

Status GuestVmHandle::Remove(std::string_view path) {
  if (!state_) return noGuest();
  ZT_TRY(std::string clean, cleanOrError(path));
  std::lock_guard lock(state_->Mu);
  if (state_->find(clean) == nullptr) return errors::Fail(errors::New(clean + ": file not found"));
  state_->removeTree(clean);
  return {};
}

Result<std::vector<GuestFileEntry>> GuestVmHandle::List(std::string_view path) const {
  if (!state_) return noGuest();
  ZT_TRY(std::string clean, cleanOrError(path));
  std::lock_guard lock(state_->Mu);
  const GuestNode* dir = state_->find(clean);
  if (dir == nullptr) return errors::Fail(errors::New(clean + ": file not found"));
  if (!dir->Directory) return errors::Fail(errors::New(clean + ": not a directory"));
  std::vector<GuestFileEntry> out;
  for (const auto& [name, n] : state_->children(clean)) {
    out.push_back(GuestFileEntry{name, n->Directory, n->Directory ? 0 : static_cast<int64_t>(n->Content.size()),
                                 n->Mode, n->Uid, n->Gid});
  }
  return out;
}

std::optional<std::string> GuestVmHandle::ExtraConfig(std::string_view key) const {
  if (!state_) return std::nullopt;
  std::shared_ptr<VirtualMachine> vm = liveVM(*state_);
  if (!vm) return std::nullopt;
  std::optional<std::string> out;
  auto ctx = Context::New();
  Map().WithLock(*ctx, *vm, [&] {
    const xml::Value* extra = valueAt(vm->Mo(), {"Config", "ExtraConfig"});
    if (extra == nullptr) return;
    for (const xml::Value& item : extra->Items()) {
      const xml::Value* opt = Held(item);
      if (opt == nullptr || Text(*opt, "Key") != key) continue;
      const xml::Value* v = HeldField(*opt, "Value");
      out = v != nullptr && v->kind() == xml::Kind::kString ? v->Str() : std::string();
    }
  });
  return out;
}

Status GuestVmHandle::SetExtraConfig(std::string_view key, std::string_view value) {
  if (!state_) return noGuest();
  std::shared_ptr<VirtualMachine> vm = liveVM(*state_);
  if (!vm) return errors::Fail(errors::New("the VM " + ref_.Value + " is gone"));
  auto ctx = Context::New();
  Map().WithLock(*ctx, *vm, [&] {
    xml::Value& config = recordAt(vm->Mo(), {"Config"});
    xml::Value list = config.FieldByName("ExtraConfig")->Clone();
    xml::Value opt = xml::Value::Zero(tdesc::OptionValue);
    opt.FieldByName("Key")->SetStr(std::string(key));
    AssignValue(*opt.FieldByName("Value"), xml::Value::OfStr(xml::stringType, std::string(value)));
    bool replaced = false;
    for (xml::Value& item : list.MutableItems()) {
      const xml::Value* held = Held(item);
      if (held == nullptr || Text(*held, "Key") != key) continue;
      AssignValue(item, opt);
      replaced = true;
    }
    if (!replaced) AssignValue(list.AppendZero(), opt);
    Map().Update(ctx.get(), *vm, {types::PropertyChange{"config.extraConfig", "assign", std::move(list)}});
  });
  return {};
}

Status GuestVmHandle::SetAccount(std::string_view user, std::string_view password) {
  if (!state_) return noGuest();
  if (user.empty()) return errors::Fail(errors::New("empty user name"));
  std::lock_guard lock(state_->Mu);
  state_->Accounts[std::string(user)] = std::string(password);
  return {};
}

Status GuestVmHandle::SetEnvironment(std::string_view name, std::string_view value) {
  if (!state_) return noGuest();
  if (name.empty() || name.find('=') != std::string_view::npos) return errors::Fail(errors::New("invalid variable name"));
  std::lock_guard lock(state_->Mu);
  state_->Env[std::string(name)] = std::string(value);
  return {};
}

Status GuestVmHandle::SetToolsRunning(bool running) {
  if (!state_) return noGuest();
  std::shared_ptr<VirtualMachine> vm = liveVM(*state_);
  if (!vm) return errors::Fail(errors::New("the VM " + ref_.Value + " is gone"));
  auto text = [](const char* s) { return xml::Value::OfStr(xml::stringType, s); };
  auto ctx = Context::New();
  Map().AtomicUpdate(*ctx, *vm,
                     {types::PropertyChange{"guest.toolsRunningStatus", "assign",
                                            text(running ? "guestToolsRunning" : "guestToolsNotRunning")},
                      types::PropertyChange{"guest.toolsStatus", "assign",
                                            text(running ? "toolsOk" : "toolsNotRunning")},
                      types::PropertyChange{"summary.guest.toolsRunningStatus", "assign",
                                            text(running ? "guestToolsRunning" : "guestToolsNotRunning")},
                      types::PropertyChange{"summary.guest.toolsStatus", "assign",
                                            text(running ? "toolsOk" : "toolsNotRunning")}});
  return {};
}

Status GuestVmHandle::Finish(int64_t pid, int32_t exitCode, std::string_view stdoutText, std::string_view stderrText) {
  if (!state_) return noGuest();
  std::lock_guard lock(state_->Mu);
  auto it = state_->Processes.find(pid);
  if (it == state_->Processes.end()) return errors::Fail(errors::New(fmt::format("no process {}", pid)));
  if (it->second.End) return errors::Fail(errors::New(fmt::format("process {} has ended", pid)));
  state_->finish(it->second, exitCode, stdoutText, stderrText);
  return {};
}

bool GuestVmHandle::Running(int64_t pid) const {
  if (!state_) return false;
  std::lock_guard lock(state_->Mu);
  auto it = state_->Processes.find(pid);
  return it != state_->Processes.end() && !it->second.End;
}

}  // namespace zt::trelkit::simulator
