#include "server/constant/states.h"

#include <nlohmann/json.hpp>

namespace zt::server::constant {

bool State::IsValid() const {
  return *this == kStateApply || *this == kStateRemove;
}

bool Phase::IsValid() const {
  return *this == kPhasePending || *this == kPhaseReady || *this == kPhaseError;
}

std::string_view computeStatusFromStatePhase(const State& state, const Phase& phase) {
  const bool known_phase = phase.IsValid();
  if (state == kStateApply) {
    if (phase == kPhasePending) return "CONFIGURING";
    if (phase == kPhaseReady) return "RUNNING";
    if (phase == kPhaseError) return "ERROR";
    return "";
  }
  if (state == kStateRemove) {
    if (phase == kPhasePending) return "REMOVING";
    if (phase == kPhaseReady) return "DEACTIVATED";
    if (phase == kPhaseError) return "ERROR";
    return "";
  }
  return known_phase ? "" : "DEACTIVATED";
}

void to_json(nlohmann::json& j, const State& s) {
  j = s.String();
}
void from_json(const nlohmann::json& j, State& s) {
  s = State(j.get<std::string>());
}
void to_json(nlohmann::json& j, const Phase& p) {
  j = p.String();
}
void from_json(const nlohmann::json& j, Phase& p) {
  p = Phase(j.get<std::string>());
}

}  // namespace zt::server::constant
