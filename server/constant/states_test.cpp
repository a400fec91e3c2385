#include "server/constant/states.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zt::server::constant {
namespace {

TEST(States, Validity) {
  EXPECT_TRUE(kStateApply.IsValid());
  EXPECT_TRUE(kStateRemove.IsValid());
  for (std::string_view bad : {"apply", "Remove", "", "APPLY "}) {
    EXPECT_FALSE(State(bad).IsValid()) << bad;
  }
  for (const Phase& p : {kPhasePending, kPhaseReady, kPhaseError}) {
    EXPECT_TRUE(p.IsValid()) << p.String();
  }
  for (std::string_view bad : {"ready", "", "RUNNING"}) {
    EXPECT_FALSE(Phase(bad).IsValid()) << bad;
  }
}

TEST(States, StatusFromStateAndPhase) {
  struct Case {
    std::string_view state, phase, want;
  };
  const Case cases[] = {
      {"APPLY", "PENDING", "CONFIGURING"},
      {"APPLY", "READY", "RUNNING"},
      {"APPLY", "ERROR", "ERROR"},
      {"APPLY", "", ""},
      {"APPLY", "ready", ""},
      {"REMOVE", "PENDING", "REMOVING"},
      {"REMOVE", "READY", "DEACTIVATED"},
      {"REMOVE", "ERROR", "ERROR"},
      {"REMOVE", "OTHER", ""},
      {"", "", "DEACTIVATED"},
      {"", "READY", ""},
      {"", "PENDING", ""},
      {"apply", "ERROR", ""},
      {"apply", "oops", "DEACTIVATED"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeStatusFromStatePhase(State(c.state), Phase(c.phase)), c.want)
        << '"' << c.state << "\" \"" << c.phase << '"';
  }
}

TEST(States, JSONIsTheText) {
  nlohmann::json j = {{"state", kStateRemove}, {"phase", kPhaseReady}};
  EXPECT_EQ(j.dump(), R"({"phase":"READY","state":"REMOVE"})");
  EXPECT_EQ(j["state"].get<State>(), kStateRemove);
  EXPECT_EQ(nlohmann::json("apply").get<State>().String(), "apply");
  EXPECT_ANY_THROW(nlohmann::json(3).get<Phase>());
}

}  // namespace
}  // namespace zt::server::constant
