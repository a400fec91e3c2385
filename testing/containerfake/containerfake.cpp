#include "testing/containerfake/containerfake.h"

#include <fmt/format.h>

namespace zt::testing::containerfake {

namespace errors = ::zt::platform::errors;

namespace {

Error noSuchObject(const std::string& id) { return errors::Errorf("exit status 1: Error: No such object: {}", id); }

}  // namespace

Result<std::string> FakeRuntime::Create(const sim::ContainerSpec& spec) {
  std::lock_guard lk(mu_);
  ++next_;
  std::string id = fmt::format("{:012x}", 0xc0ffee000 + next_);
  Container c;
  c.Spec = spec;
  c.IP = fmt::format("172.17.0.{}", next_ + 1);
  c.MAC = fmt::format("02:42:ac:11:00:{:02x}", next_ + 1);
  c.Files["/sys/class/dmi/id/product_uuid"] = spec.ProductUUID + "\n";
  c.Files["/sys/class/dmi/id/product_serial"] = spec.ProductSerial + "\n";
  containers_[id] = std::move(c);
  log_.push_back("create " + spec.Name);
  return id;
}

Result<sim::ContainerState> FakeRuntime::Inspect(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = containers_.find(id);
  if (it == containers_.end()) return std::unexpected(noSuchObject(id));
  const Container& c = it->second;
  return sim::ContainerState{c.Running, c.Paused, c.IP, c.MAC,
                             fmt::format(R"([{{"Id":"{}","State":{{"Running":{},"Paused":{}}}}}])", id, c.Running, c.Paused)};
}

Status FakeRuntime::Command(std::string_view verb, const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = containers_.find(id);
  if (it == containers_.end()) return std::unexpected(noSuchObject(id));
  Container& c = it->second;
  if (verb == "start" || verb == "restart") {
    c.Running = true;
    c.Paused = false;
  } else if (verb == "unpause") {
    c.Paused = false;
  } else if (verb == "pause") {
    c.Paused = true;
  } else if (verb == "stop") {
    c.Running = false;
    c.Paused = false;
  } else {
    return errors::Failf("unknown command {}", verb);
  }
  log_.push_back(fmt::format("{} {}", verb, id));
  return {};
}

Status FakeRuntime::Remove(const std::string& id, const std::string& volume) {
  std::lock_guard lk(mu_);
  log_.push_back(fmt::format("rm {} {}", id, volume));
  if (containers_.erase(id) == 0) return std::unexpected(noSuchObject(id));
  return {};
}

Status FakeRuntime::Upload(const std::string& id, const std::string& path, std::string_view content) {
  std::lock_guard lk(mu_);
  auto it = containers_.find(id);
  if (it == containers_.end()) return std::unexpected(noSuchObject(id));
  it->second.Files[path] = std::string(content);
  return {};
}

Result<std::string> FakeRuntime::Download(const std::string& id, const std::string& path) {
  std::lock_guard lk(mu_);
  auto it = containers_.find(id);
  if (it == containers_.end()) return std::unexpected(noSuchObject(id));
  auto f = it->second.Files.find(path);
  if (f == it->second.Files.end()) return errors::Failf("tar: {}: No such file or directory", path);
  return f->second;
}

std::string FakeRuntime::Describe(std::string_view verb, const std::string& id) const {
  return fmt::format("fake {} {}", verb, id);
}

void FakeRuntime::Vanish(const std::string& id) {
  std::lock_guard lk(mu_);
  containers_.erase(id);
}

std::optional<FakeRuntime::Container> FakeRuntime::Get(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = containers_.find(id);
  if (it == containers_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeRuntime::Log() const {
  std::lock_guard lk(mu_);
  return log_;
}

size_t FakeRuntime::Size() const {
  std::lock_guard lk(mu_);
  return containers_.size();
}

}  // namespace zt::testing::containerfake
