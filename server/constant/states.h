// Desired states and phases of objects the service realises step by step (supervisors, their
// control-plane VMs, the per-supervisor namespace service): what is wanted, and how far it got.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zt::server::constant {

// A desired state: "APPLY" (the object is to exist and be configured) or "REMOVE" (it is to be
// removed). Any text can be held; IsValid tells whether it is one of the two.
class State {
 public:
  constexpr State() = default;
  constexpr explicit State(std::string_view value) : value_(value) {}

  const std::string& String() const { return value_; }
  // True for "APPLY" and "REMOVE" exactly (case-sensitive).
  bool IsValid() const;

  bool operator==(const State&) const = default;

 private:
  std::string value_;
};

// A phase: "PENDING" (work is under way), "READY" (the desired state is reached) or "ERROR" (the
// last attempt failed).
class Phase {
 public:
  constexpr Phase() = default;
  constexpr explicit Phase(std::string_view value) : value_(value) {}

  const std::string& String() const { return value_; }
  // True for "PENDING", "READY" and "ERROR" exactly.
  bool IsValid() const;

  bool operator==(const Phase&) const = default;

 private:
  std::string value_;
};

inline constinit const State kStateApply{"APPLY"};
inline constinit const State kStateRemove{"REMOVE"};

inline constinit const Phase kPhasePending{"PENDING"};
inline constinit const Phase kPhaseReady{"READY"};
inline constinit const Phase kPhaseError{"ERROR"};

// The status the API reports for the namespace service of a supervisor:
//   "APPLY":  PENDING -> "CONFIGURING", READY -> "RUNNING",     ERROR -> "ERROR"
//   "REMOVE": PENDING -> "REMOVING",    READY -> "DEACTIVATED", ERROR -> "ERROR"
// and empty for any other phase of those states; for any other state, "DEACTIVATED" when the phase
// is none of the three and empty otherwise.
std::string_view computeStatusFromStatePhase(const State& state, const Phase& phase);

// JSON form: the text itself.
void to_json(nlohmann::json& j, const State& s);
void from_json(const nlohmann::json& j, State& s);
void to_json(nlohmann::json& j, const Phase& p);
void from_json(const nlohmann::json& j, Phase& p);

}  // namespace zt::server::constant
