// zt-stubtool: plays an appliance tool for tests, by the name it is called under (see stubtools.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/file/file.h"
#include "testing/tls/tls.h"

namespace {

namespace file = ::zt::platform::file;

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void Record(const std::string& self, const nlohmann::json& call) {
  const std::string line = call.dump() + "\n";
  const int fd = ::open((self + ".calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

int Usage(std::string_view tool) {
  std::cerr << tool << ": unexpected arguments\n";
  return 64;
}

int AuthfwdCli(const nlohmann::json& settings, const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "--server-name" || args[2].empty()) return Usage("authfwd-cli");
  const auto answers = settings.value("answers", nlohmann::json::object());
  auto it = answers.find(args[0]);
  if (it == answers.end() || !it->is_string()) {
    std::cerr << "authfwd-cli: unknown command " << args[0] << "\n";
    return 1;
  }
  std::cout << it->get<std::string>() << "\n";
  return 0;
}

int KeyholdCli(const nlohmann::json& settings, const std::vector<std::string>& args) {
  if (args.size() != 6 || args[0] != "entry" || (args[1] != "getcert" && args[1] != "getkey") ||
      args[2] != "--store" || args[4] != "--alias") {
    return Usage("keyhold-cli");
  }
  const auto entries = settings.value("entries", nlohmann::json::object());
  auto it = entries.find(args[3] + "/" + args[5]);
  const char* member = args[1] == "getcert" ? "cert" : "key";
  if (it == entries.end() || !it->is_object() || !it->contains(member) || !(*it)[member].is_string()) {
    std::cerr << "keyhold-cli: no entry " << args[5] << " in store " << args[3] << "\n";
    return 2;
  }
  std::cout << (*it)[member].get<std::string>();
  return 0;
}

int Certmint(const nlohmann::json& settings, const std::vector<std::string>& args, nlohmann::json& call) {
  static const std::vector<std::string> kFlags = {"--config", "--csrfile", "--cert", "--validity", "--server"};
  if (args.size() != 11 || args[0] != "--gencertfromcsr") return Usage("certmint");
  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    if (args[1 + 2 * i] != kFlags[i] || args[2 + 2 * i].empty()) return Usage("certmint");
  }
  const std::string &config = args[2], &csr = args[4], &cert = args[6], &server = args[10];
  int days = 0;
  try {
    days = std::stoi(args[8]);
  } catch (...) {
    return Usage("certmint");
  }
  auto cfg = file::ReadFile(config);
  call["config_exists"] = cfg.has_value();
  call["config"] = cfg ? *cfg : "";
  auto req = file::ReadFile(csr);
  call["csr"] = req ? *req : "";
  if (!req) {
    std::cerr << "certmint: cannot read " << csr << "\n";
    return 2;
  }
  const std::string mode = settings.value("mode", "sign");
  if (mode == "empty") return 0;
  auto ca_cert = file::ReadFile(settings.value("ca_cert", ""));
  auto ca_key = file::ReadFile(settings.value("ca_key", ""));
  if (!ca_cert || !ca_key) {
    std::cerr << "certmint: no CA for server " << server << "\n";
    return 3;
  }
  auto ca = zt::test::tls::TestCA::FromPem(*ca_cert, *ca_key);
  auto pem = ca ? ca->SignRequest(*req, days) : zt::Result<std::string>(std::unexpected(ca.error()));
  if (!pem) {
    std::cerr << "certmint: " << pem.error().Message() << "\n";
    return 4;
  }
  if (auto st = file::WriteFileAtomic(cert, *pem, 0600); !st) {
    std::cerr << "certmint: " << st.error().Message() << "\n";
    return 5;
  }
  return 0;
}

}  // namespace

// guestpkg -cmd <cmd> -files <list> -setIgnoreCloudInit true -create <package>: writes the
// package (the files list, one line; with "mode" "archive" a JSON document of the command and each
// listed file's path and base64 content, as an emulated guest unpacks it) unless "mode" is
// "fail"; records the two variables it needs.
int Guestpkg(const nlohmann::json& settings, const std::vector<std::string>& args, nlohmann::json& call) {
  if (args.size() != 8 || args[0] != "-cmd" || args[2] != "-files" || args[4] != "-setIgnoreCloudInit" ||
      args[5] != "true" || args[6] != "-create" || args[7].empty())
    return Usage("guestpkg");
  for (const char* name : {"IMGPREP_TMP_DIR", "LD_LIBRARY_PATH"}) {
    const char* v = std::getenv(name);
    call["env"][name] = v != nullptr ? v : "";
  }
  if (settings.value("mode", "") == "fail") return 1;
  std::string content = args[3] + "\n";
  if (settings.value("mode", "") == "archive") {
    nlohmann::json pkg = {{"cmd", args[1]}, {"files", nlohmann::json::array()}};
    for (size_t at = 0; at <= args[3].size();) {
      size_t comma = args[3].find(',', at);
      if (comma == std::string::npos) comma = args[3].size();
      std::string path = args[3].substr(at, comma - at);
      at = comma + 1;
      if (path.empty()) continue;
      auto data = file::ReadFile(path);
      if (!data) return 66;
      pkg["files"].push_back(
          {{"path", path},
           {"content", ::zt::platform::encoding::Base64Encode(
                           std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size()))}});
    }
    content = pkg.dump() + "\n";
  }
  if (!file::WriteFileAtomic(args[7], content, 0600)) return 73;
  return 0;
}

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string tool = BaseName(self);
  const std::vector<std::string> args(argv + 1, argv + argc);
  nlohmann::json settings = nlohmann::json::object();
  if (auto text = file::ReadFile(self + ".json")) {
    settings = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!settings.is_object()) settings = nlohmann::json::object();
  }
  nlohmann::json call = {{"tool", tool}, {"args", args}};

  std::cout << settings.value("stdout", "");
  std::cerr << settings.value("stderr", "");
  std::cout.flush();
  std::cerr.flush();
  if (settings.value("hang", false)) {
    Record(self, call);
    for (;;)
      ::pause();  // until the caller kills it
  }
  int rc = 0;
  if (tool == "authfwd-cli") {
    rc = AuthfwdCli(settings, args);
  } else if (tool == "keyhold-cli") {
    rc = KeyholdCli(settings, args);
  } else if (tool == "certmint") {
    rc = Certmint(settings, args, call);
  } else if (tool == "guestpkg") {
    rc = Guestpkg(settings, args, call);
  } else {
    std::cerr << "zt-stubtool: no tool called " << tool << "\n";
    rc = 70;
  }
  Record(self, call);
  std::cout.flush();
  if (rc != 0) return rc;
  return settings.value("exit", 0);
}
