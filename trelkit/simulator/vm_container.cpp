#include "trelkit/simulator/vm_container.h"

#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fmt/duration.h"
#include "platform/http/common/escape.h"
#include "platform/http/server/fileserver.h"
#include "platform/http/server/mux.h"
#include "platform/proc/proc.h"
#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "trelkit/simulator/file_manager.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_reconfigure.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace http = ::zt::platform::http::server;

namespace {

struct RuntimeState {
  platform::sync::Mutex mu{"simulator.containers"};
  std::shared_ptr<ContainerRuntime> runtime;
  // The identifiers of the containers of this simulator's VMs.
  std::set<std::string> ids;
};

RuntimeState& runtimeState() {
  static RuntimeState s;
  return s;
}

bool liveContainer(const std::string& id) {
  RuntimeState& s = runtimeState();
  std::lock_guard lk(s.mu);
  return s.ids.contains(id);
}

void setLive(const std::string& id, bool live) {
  RuntimeState& s = runtimeState();
  std::lock_guard lk(s.mu);
  if (live) {
    s.ids.insert(id);
  } else {
    s.ids.erase(id);
  }
}

xml::Value containerText(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }

void toolsRunning(Context& ctx, VirtualMachine& vm, bool running) {
  Map().Update(&ctx, vm,
               {types::PropertyChange{"guest.toolsStatus", "assign",
                                      containerText(running ? "toolsOk" : "toolsNotRunning")},
                types::PropertyChange{"guest.toolsRunningStatus", "assign",
                                      containerText(running ? "guestToolsRunning" : "guestToolsNotRunning")}});
}

// The watch interval: CRVSIM_INSPECT_INTERVAL when it parses to a positive duration, else 5 s.
std::chrono::nanoseconds inspectInterval() {
  const char* env = std::getenv("CRVSIM_INSPECT_INTERVAL");
  if (env != nullptr && *env != '\0') {
    if (auto d = platform::gofmt::ParseDuration(env); d && d->count() > 0) return *d;
  }
  return std::chrono::seconds(5);
}

// The VM's container command for log lines.
void logFailure(const VirtualMachine& vm, ContainerRuntime& rt, std::string_view verb, const std::string& id,
                const Error& err) {
  Logf(fmt::format("{} {}: {}", Text(vm.Mo(), "Name"), rt.Describe(verb, id), err.Message()));
}

void containerCommand(VirtualMachine& vm, Context& ctx, std::string_view verb, bool runningAfter) {
  if (vm.run.id.empty()) return;
  std::shared_ptr<ContainerRuntime> rt = containerRuntime();
  if (!rt) return;
  if (Status st = rt->Command(verb, vm.run.id); !st) {
    logFailure(vm, *rt, verb, vm.run.id, st.error());
    return;
  }
  toolsRunning(ctx, vm, runningAfter);
}

// Destroys the VM through its own destroy task on behalf of ctx, waiting for it.
void destroyGone(VirtualMachine& vm, Context& ctx) {
  // What ran the VM is gone: it is off now (a VM that is on cannot be destroyed).
  for (std::string_view path : {"runtime.powerState", "summary.runtime.powerState"}) {
    Map().Update(&ctx, vm, {types::PropertyChange{std::string(path), "assign", containerText("poweredOff")}});
  }
  xml::Value req = xml::Value::Zero(tdesc::Destroy_Task);
  SetRefField(req, "This", vm.Reference());
  xml::Value answer = DestroyVMTask(vm, ctx, req);
  const xml::Value* res = answer.FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  auto task = held != nullptr ? std::dynamic_pointer_cast<Task>(Map().Get(RefField(*held, "Returnval"))) : nullptr;
  if (!task) return;
  task->Wait();
  types::TaskInfo info = task->Info();
  if (info.State == "error" && info.Error) {
    vm.logPrintf("failed to destroy vm: err={}", info.Error->LocalizedMessage);
  }
}

void watchContainer(std::shared_ptr<VirtualMachine> vm) {
  std::chrono::nanoseconds interval = inspectInterval();
  Background().Go("container watch", [vm, interval](const zt::Context& stop) {
    auto ctx = Context::New();
    platform::task::Ticker ticker(std::chrono::duration_cast<platform::task::Clock::duration>(interval));
    while (ticker.Wait(stop)) {
      bool done = false;
      Map().WithLock(*ctx, *vm, [&] {
        // Ends with the container, or with the VM (a registry made anew no longer holds it).
        if (vm->run.id.empty() || Map().Get(vm->Reference()) != vm) {
          done = true;
          return;
        }
        Status st = containerInspect(*vm);
        if (!st && IsNoSuchObject(st.error())) destroyGone(*vm, *ctx);
      });
      if (done) return;
    }
  });
}

std::string sanitizeName(std::string name) {
  for (char& c : name) {
    if (c == '(' || c == ')' || std::isspace(static_cast<unsigned char>(c))) c = '-';
  }
  return name;
}

// The record slot that an item of a list holds.
const xml::Value* optionOf(const xml::Value& item) { return Held(item); }

}  // namespace

std::shared_ptr<ContainerRuntime> containerRuntime() {
  RuntimeState& s = runtimeState();
  std::lock_guard lk(s.mu);
  return s.runtime;
}

void SetContainerRuntime(std::shared_ptr<ContainerRuntime> r) {
  RuntimeState& s = runtimeState();
  std::lock_guard lk(s.mu);
  s.runtime = std::move(r);
}

bool IsNoSuchObject(const Error& err) { return err.Message().find("No such object") != std::string::npos; }

std::string productUUID(const std::array<uint8_t, 16>& b) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

std::string productSerial(const std::array<uint8_t, 16>& b) {
  std::string out = "Brannix-";
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += i == 8 ? "-" : " ";
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::optional<ContainerSpec> containerSpecOf(const VirtualMachine& vm) {
  ContainerSpec spec;
  const xml::Value* extra = valueAt(vm.Mo(), {"Config", "ExtraConfig"});
  if (extra == nullptr) return std::nullopt;
  for (const xml::Value& item : extra->Items()) {
    const xml::Value* opt = optionOf(item);
    if (opt == nullptr) continue;
    const std::string& key = opt->FieldByName("Key")->Str();
    const xml::Value* value = HeldField(*opt, "Value");
    std::string text = value != nullptr ? value->Str() : std::string();
    if (key == "RUN.container") {
      spec.Args.clear();
      nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      bool list = j.is_array();
      if (list) {
        for (const auto& e : j) list = list && e.is_string();
      }
      if (list) {
        for (const auto& e : j) spec.Args.push_back(e.get<std::string>());
      } else {
        spec.Args = {text};
      }
    } else if (key.starts_with("guestinfo.")) {
      std::string name = key;
      for (char& c : name) c = c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      spec.Env.emplace_back("HOLCFG_" + name, text);
    }
  }
  if (spec.Args.empty()) return std::nullopt;
  if (!spec.Env.empty()) spec.Env.emplace_back("HOLCFG_GUESTINFO", "true");
  spec.Name = fmt::format("crvsim-{}-{}", sanitizeName(Text(vm.Mo(), "Name")), vm.uidText());
  spec.ProductUUID = productUUID(vm.uid);
  spec.ProductSerial = productSerial(vm.uid);
  return spec;
}

void containerStart(VirtualMachine& vm, Context& ctx) {
  if (!vm.run.id.empty()) {
    bool suspended = textAt(vm.Mo(), {"Runtime", "PowerState"}) == "suspended";
    containerCommand(vm, ctx, suspended ? "unpause" : "start", true);
    return;
  }
  std::optional<ContainerSpec> spec = containerSpecOf(vm);
  if (!spec) return;
  std::shared_ptr<ContainerRuntime> rt = containerRuntime();
  if (!rt) {
    Logf(fmt::format("{}: RUN.container ignored: no container runtime is configured", Text(vm.Mo(), "Name")));
    return;
  }
  vm.run.name = spec->Name;
  Result<std::string> id = rt->Create(*spec);
  if (!id) {
    logFailure(vm, *rt, "run", spec->Name, id.error());
    return;
  }
  toolsRunning(ctx, vm, true);
  vm.run.id = *id;
  setLive(vm.run.id, true);
  vm.logPrintf("{}: {}", rt->Describe("run", spec->Name), vm.run.id);
  if (Status st = containerInspect(vm); !st) {
    Logf(fmt::format("{} inspect {}: {}", Text(vm.Mo(), "Name"), vm.run.id, st.error().Message()));
  }
  watchContainer(std::static_pointer_cast<VirtualMachine>(vm.shared_from_this()));
}

void containerStop(VirtualMachine& vm, Context& ctx) { containerCommand(vm, ctx, "stop", false); }
void containerPause(VirtualMachine& vm, Context& ctx) { containerCommand(vm, ctx, "pause", false); }
void containerRestart(VirtualMachine& vm, Context& ctx) { containerCommand(vm, ctx, "restart", true); }

void containerRemove(VirtualMachine& vm, Context&) {
  if (vm.run.id.empty()) return;
  if (std::shared_ptr<ContainerRuntime> rt = containerRuntime()) {
    if (Status st = rt->Remove(vm.run.id, vm.run.name); !st) logFailure(vm, *rt, "rm", vm.run.id, st.error());
  }
  setLive(vm.run.id, false);
  vm.run.id.clear();
}

Status containerInspect(VirtualMachine& vm) {
  if (vm.run.id.empty()) return {};
  std::shared_ptr<ContainerRuntime> rt = containerRuntime();
  if (!rt) return {};
  ZT_TRY(ContainerState state, rt->Inspect(vm.run.id));
  std::string line = rt->Describe("inspect", vm.run.id);
  recordAt(vm.Mo(), {"Config"}).FieldByName("Annotation")->SetStr(line);
  vm.logPrintf("{}: {}", line, state.Raw);
  std::string power = state.Paused ? "suspended" : state.Running ? "poweredOn" : "poweredOff";
  recordAt(vm.Mo(), {"Runtime"}).FieldByName("PowerState")->SetStr(power);
  recordAt(vm.Mo(), {"Summary", "Runtime"}).FieldByName("PowerState")->SetStr(power);
  recordAt(vm.Mo(), {"Guest"}).FieldByName("IpAddress")->SetStr(state.IPAddress);
  recordAt(vm.Mo(), {"Summary", "Guest"}).FieldByName("IpAddress")->SetStr(state.IPAddress);
  std::vector<xml::Value>& nics = recordAt(vm.Mo(), {"Guest"}).FieldByName("Net")->MutableItems();
  if (!nics.empty()) {
    xml::Value& nic = Held(nics[0]) != nullptr ? *Held(nics[0]) : nics[0];
    SetTextList(nic, "IpAddress", {state.IPAddress});
    nic.FieldByName("MacAddress")->SetStr(state.MacAddress);
  }
  return {};
}

// ---- the guest file service ----

void ServeGuest(Service& svc, const http::Request& r, http::ResponseWriter& w) {
  if (!fileServiceCaller(svc, r)) return http::WriteError(w, "401 Unauthorized", 401);
  if (r.method != "GET" && r.method != "PUT") return w.WriteHeader(405);
  // A path in the guest, decoded once: no ".." element, NUL or escaped separator or dot.
  if (!http::IsServablePath(r)) return http::WriteError(w, "400 Bad Request", 400);
  std::string id = platform::http::QueryValue(r.raw_query, "id");
  std::string path = r.path.size() > 10 ? r.path.substr(10) : std::string("/");
  std::shared_ptr<ContainerRuntime> rt = containerRuntime();
  // Only the container of one of this simulator's VMs, and never a text an engine reads as an option.
  if (id.empty() || id.starts_with("-") || !liveContainer(id) || !rt) return w.WriteHeader(500);
  auto failed = [&](const Error& err) {
    Logf(fmt::format("{} {}: {}", r.method, r.target, err.Message()));
    w.WriteHeader(500);
  };
  if (r.method == "PUT") {
    if (Status st = rt->Upload(id, path, r.body); !st) return failed(st.error());
    return w.WriteHeader(200);
  }
  Result<std::string> content = rt->Download(id, path);
  if (!content) return failed(content.error());
  w.Header().Set("Content-Length", std::to_string(content->size()));
  w.WriteHeader(200);
  (void)w.Write(*content);
}

// ---- the inspection record and tar archives ----

Result<ContainerState> parseInspection(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return errors::Failf("decoding inspection: not a JSON list");
  ContainerState state;
  state.Raw = std::string(text);
  for (const auto& obj : j) {
    if (!obj.is_object()) continue;
    if (auto s = obj.find("State"); s != obj.end() && s->is_object()) {
      state.Running = s->value("Running", false);
      state.Paused = s->value("Paused", false);
    }
    auto ns = obj.find("NetworkSettings");
    if (ns == obj.end() || !ns->is_object()) continue;
    const nlohmann::json* chosen = &*ns;
    if (auto nets = ns->find("Networks"); nets != ns->end() && nets->is_object() && !nets->empty()) {
      chosen = &nets->begin().value();
    }
    if (chosen->is_object()) {
      state.IPAddress = chosen->value("IPAddress", std::string());
      state.MacAddress = chosen->value("MacAddress", std::string());
    }
  }
  return state;
}

namespace {

la_ssize_t tarAppend(struct archive*, void* data, const void* buf, size_t n) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

Result<std::string> tarFiles(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_set_format_ustar(a.get());
  if (archive_write_open(a.get(), &out, nullptr, &tarAppend, nullptr) != ARCHIVE_OK) {
    return errors::Failf("writing archive: {}", archive_error_string(a.get()));
  }
  for (const auto& [name, content] : files) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0444);
    archive_entry_set_mtime(e.get(), std::time(nullptr), 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), content.data(), content.size()) < 0) {
      return errors::Failf("writing archive: {}", archive_error_string(a.get()));
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return errors::Failf("writing archive: {}", archive_error_string(a.get()));
  return out;
}

Result<std::string> untarFirst(std::string_view archive) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return errors::Failf("reading archive: {}", archive_error_string(a.get()));
  }
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a.get(), &e);
  if (rc == ARCHIVE_EOF) return errors::Failf("reading archive: EOF");
  if (rc != ARCHIVE_OK) return errors::Failf("reading archive: {}", archive_error_string(a.get()));
  std::string out;
  char buf[8192];
  for (;;) {
    la_ssize_t n = archive_read_data(a.get(), buf, sizeof(buf));
    if (n < 0) return errors::Failf("reading archive: {}", archive_error_string(a.get()));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// ---- the real engine ----

namespace {

Result<platform::proc::Outcome> runTool(const std::vector<std::string>& argv, std::optional<std::string> input = {}) {
  platform::proc::Options opts;
  opts.stdin_text = std::move(input);
  ZT_TRY(platform::proc::Outcome out, platform::proc::Run(zt::Context::Background(), argv, opts));
  if (!out.Success()) {
    return errors::Failf("{}: {}", out.Describe(), platform::strings::TrimSpace(out.err));
  }
  return out;
}

bool hexIdentifier(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The directory and base name of a guest path ("/" when only slashes remain).
std::pair<std::string, std::string> splitGuestPath(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  std::string dir(path.substr(0, slash));
  std::string base(path.substr(slash + 1));
  if (dir.empty()) dir = "/";
  if (base.empty()) base = "/";
  return {dir, base};
}

}  // namespace

DockerRuntime::DockerRuntime(std::string binary, std::string busybox)
    : binary_(std::move(binary)), busybox_(std::move(busybox)) {}

std::string DockerRuntime::Describe(std::string_view verb, const std::string& id) const {
  return fmt::format("{} {} {}", binary_, verb, id);
}

Result<std::string> DockerRuntime::Create(const ContainerSpec& spec) {
  if (spec.Args.empty()) return errors::Failf("no container image");
  for (const std::string* word : std::initializer_list<const std::string*>{&spec.Args.front(), &busybox_}) {
    if (word->empty() || word->starts_with("-")) {
      return errors::Failf("refused container image {:?}: it looks like an option", *word);
    }
  }
  ZT_TRY(std::string dmi, tarFiles({{"product_uuid", spec.ProductUUID + "\n"}, {"product_serial", spec.ProductSerial + "\n"}}));
  ZT_TRY(auto filled, runTool({binary_, "run", "--rm", "-i", "-v", spec.Name + ":/" + spec.Name, "--", busybox_, "tar",
                               "-C", "/" + spec.Name, "-xf", "-"},
                              std::move(dmi)));
  (void)filled;
  std::vector<std::string> argv = {binary_, "run", "-d", "--name", spec.Name};
  for (const auto& [name, value] : spec.Env) {
    argv.push_back("--env");
    argv.push_back(name + "=" + value);
  }
  argv.push_back("-v");
  argv.push_back(fmt::format("{}:{}:ro", spec.Name, "/sys/class/dmi/id"));
  argv.push_back("--");
  argv.insert(argv.end(), spec.Args.begin(), spec.Args.end());
  ZT_TRY(auto made, runTool(argv));
  std::string id(platform::strings::TrimSpace(made.out));
  if (!hexIdentifier(id)) return errors::Failf("unexpected container identifier {:?}", id);
  return id;
}

Result<ContainerState> DockerRuntime::Inspect(const std::string& id) {
  ZT_TRY(auto out, runTool({binary_, "inspect", id}));
  return parseInspection(out.out);
}

Status DockerRuntime::Command(std::string_view verb, const std::string& id) {
  ZT_TRY(auto out, runTool({binary_, std::string(verb), id}));
  (void)out;
  return {};
}

Status DockerRuntime::Remove(const std::string& id, const std::string& volume) {
  Result<platform::proc::Outcome> rm = runTool({binary_, "rm", "-v", "-f", id});
  Result<platform::proc::Outcome> vol = runTool({binary_, "volume", "rm", "-f", volume});
  if (!rm) return std::unexpected(rm.error());
  if (!vol) return std::unexpected(vol.error());
  return {};
}

Status DockerRuntime::Upload(const std::string& id, const std::string& path, std::string_view content) {
  auto [dir, base] = splitGuestPath(path);
  ZT_TRY(std::string archive, tarFiles({{base, std::string(content)}}));
  ZT_TRY(auto out, runTool({binary_, "exec", "-i", id, "tar", "Cxf", dir, "-"}, std::move(archive)));
  (void)out;
  return {};
}

Result<std::string> DockerRuntime::Download(const std::string& id, const std::string& path) {
  auto [dir, base] = splitGuestPath(path);
  ZT_TRY(auto out, runTool({binary_, "exec", id, "tar", "Ccf", dir, "-", "--", base}));
  return untarFirst(out.out);
}

}  // namespace zt::trelkit::simulator
