// Container-backed VMs: a VM whose extra configuration holds "RUN.container" runs as a container
// of a container engine once it is powered on; from then on its power state, IP and MAC address
// follow the container (a watch inspects it every CRVSIM_INSPECT_INTERVAL, 5 s by default), and
// the VM is destroyed when its container disappears ("No such object"). The container sees the
// VM's identity through two files (product_uuid, product_serial) of a volume mounted at
// "/sys/class/dmi/id". "/guestFile/<path>?id=<container>" copies one file into (PUT) or out of
// (GET) a container.
//
// The engine sits behind ContainerRuntime. By default there is none: "RUN.container" is ignored
// with a log line. Tests set a fake (testing/containerfake); the real engine's command line tool
// (DockerRuntime) is optional and off by default.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "trelkit/simulator/context.h"

namespace zt::trelkit::simulator {

class Service;
class VirtualMachine;

// What a new container is made of.
struct ContainerSpec {
  std::string Name;                                      // "crvsim-<vm name>-<uid>", also its identity volume
  std::vector<std::pair<std::string, std::string>> Env;  // HOLCFG_... variables, in order
  std::vector<std::string> Args;                         // the image, then its command's arguments
  std::string ProductUUID, ProductSerial;                // the identity files' texts
};

// The state of a container as an inspection gives it (the network settings chosen already).
struct ContainerState {
  bool Running = false;
  bool Paused = false;
  std::string IPAddress;
  std::string MacAddress;
  std::string Raw;  // the inspection's own text, for the VM's log
};

// The container engine. Every call may fail; an error whose text holds "No such object" means the
// container does not exist.
class ContainerRuntime {
 public:
  virtual ~ContainerRuntime() = default;
  // Fills the identity volume and creates and starts the container; its identifier.
  virtual Result<std::string> Create(const ContainerSpec& spec) = 0;
  virtual Result<ContainerState> Inspect(const std::string& id) = 0;
  // "start", "unpause", "stop", "pause" or "restart".
  virtual Status Command(std::string_view verb, const std::string& id) = 0;
  // Removes the container and its identity volume.
  virtual Status Remove(const std::string& id, const std::string& volume) = 0;
  // Copies content into the container as the file path (mode 0444), or the file out of it.
  virtual Status Upload(const std::string& id, const std::string& path, std::string_view content) = 0;
  virtual Result<std::string> Download(const std::string& id, const std::string& path) = 0;
  // The words of a command for log lines ("docker inspect <id>").
  virtual std::string Describe(std::string_view verb, const std::string& id) const = 0;
};

// The runtime of the process (null: none, the default). Set before VMs are powered on.
std::shared_ptr<ContainerRuntime> containerRuntime();
void SetContainerRuntime(std::shared_ptr<ContainerRuntime> r);

// Whether an error of the runtime says that the container does not exist.
bool IsNoSuchObject(const Error& err);

// The container operations the power and destroy operations call (under the VM's lock).
void containerStart(VirtualMachine& vm, Context& ctx);
void containerStop(VirtualMachine& vm, Context& ctx);
void containerPause(VirtualMachine& vm, Context& ctx);
void containerRestart(VirtualMachine& vm, Context& ctx);
void containerRemove(VirtualMachine& vm, Context& ctx);
// Inspects the VM's container and carries its state into the VM's record (no change notices).
Status containerInspect(VirtualMachine& vm);

// The container spec of a VM's configuration: its "RUN.container" arguments (a JSON list of
// texts, or the whole value as one argument) and "guestinfo." variables; none when the VM names
// no container.
std::optional<ContainerSpec> containerSpecOf(const VirtualMachine& vm);

// The identity texts of a VM's 16 identity bytes.
std::string productUUID(const std::array<uint8_t, 16>& id);
std::string productSerial(const std::array<uint8_t, 16>& id);

// "/guestFile/<path>?id=<container>": GET downloads, PUT uploads (405 otherwise). Only a caller of
// the datastore file service (a live session or an unused ticket) is served (401); the id must be
// the container of a VM of this simulator and not begin with "-" (500 otherwise); a path with a
// ".." element, a NUL byte or an escaped ".", "/", "\" or NUL answers 400.
void ServeGuest(Service& svc, const platform::http::server::Request& r, platform::http::server::ResponseWriter& w);

// The real engine's command line tool, run directly (never through a shell) from a fixed path,
// with "--" before every image so that no value from a VM's configuration is read as an option;
// an image that looks like an option is refused, and so is an identifier it prints that is not
// hexadecimal.
class DockerRuntime : public ContainerRuntime {
 public:
  // binary: the tool's absolute path; busybox: the image that fills identity volumes.
  explicit DockerRuntime(std::string binary = "/usr/bin/docker", std::string busybox = "busybox");

  Result<std::string> Create(const ContainerSpec& spec) override;
  Result<ContainerState> Inspect(const std::string& id) override;
  Status Command(std::string_view verb, const std::string& id) override;
  Status Remove(const std::string& id, const std::string& volume) override;
  Status Upload(const std::string& id, const std::string& path, std::string_view content) override;
  Result<std::string> Download(const std::string& id, const std::string& path) override;
  std::string Describe(std::string_view verb, const std::string& id) const override;

 private:
  std::string binary_;
  std::string busybox_;
};

// The inspection record's state: the first object of the engine's JSON list, with the network
// settings of one of its networks when it has any.
Result<ContainerState> parseInspection(std::string_view json);

// A tar archive of regular files (name, content; mode 0444), and the first entry of one.
Result<std::string> tarFiles(const std::vector<std::pair<std::string, std::string>>& files);
Result<std::string> untarFirst(std::string_view archive);

}  // namespace zt::trelkit::simulator
