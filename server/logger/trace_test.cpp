#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/timex/fake_clock.h"
#include "server/logger/logger.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"

// Steps in one of the service's own packages and outside of them, as trace lines name them.
namespace zt::server::kubelifecycle {
struct Controller {
  platform::timex::FakeClock* clock = nullptr;
  int begin_line = 0;

  // Takes 1.5 s; returns early for "early", throws for "throw".
  Result<int> Reconcile(const Context& ctx, const std::string& what) const;
};
}  // namespace zt::server::kubelifecycle

namespace zt::elsewhere {
int begin_line = 0;
void Step(const Context& ctx) {
  begin_line = __LINE__ + 1;
  server::logger::End(server::logger::Begin(ctx, "outside"));
}
}  // namespace zt::elsewhere

namespace zt::server::kubelifecycle {
Result<int> Controller::Reconcile(const Context& ctx, const std::string& what) const {
  const_cast<Controller*>(this)->begin_line = __LINE__ + 1;
  auto trace = logger::BeginScope(ctx, "reconcile " + what);
  clock->Advance(std::chrono::milliseconds(1500));
  if (what == "early") return 1;
  if (what == "throw") throw std::runtime_error("boom");
  clock->Advance(std::chrono::milliseconds(500));
  return 2;
}
}  // namespace zt::server::kubelifecycle

namespace zt::server::logger {
namespace {

namespace timex = ::zt::platform::timex;
using namespace std::chrono_literals;
using pkg::logger::MemorySink;
using ::testing::EndsWith;
using ::testing::HasSubstr;

class TraceTest : public StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    ctx_ = pkg::opid::ContextWithNewOpID(Context::Background(), "5f3a01c2");
  }
  void TearDown() override {
    StdLogTest::TearDown();
    SetTracingEnabledForTest(true);
  }

  Context ctx_ = Context::Background();
};

TEST_F(TraceTest, BeginAndEndLines) {
  kubelifecycle::Controller c{&clock_};
  ASSERT_EQ(c.Reconcile(ctx_, "domain-c8").value(), 2);
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::string where = "[kubelifecycle::Controller::Reconcile:" + std::to_string(c.begin_line) + "]";
  std::string site = "[logger/trace_test.cpp:" + std::to_string(c.begin_line) + "]";
  EXPECT_EQ(lines[0], "2024-01-01T00:00:00Z debug zeltor " + site + " [opID=5f3a01c2] [BEGIN] " + where +
                          " reconcile domain-c8\n");
  EXPECT_EQ(lines[1], "2024-01-01T00:00:02Z debug zeltor " + site + " [opID=5f3a01c2] [ END ] " + where +
                          " [2s] reconcile domain-c8\n");
}

TEST_F(TraceTest, EndOnEveryWayOut) {
  kubelifecycle::Controller c{&clock_};
  ASSERT_EQ(c.Reconcile(ctx_, "early").value(), 1);
  EXPECT_THROW((void)c.Reconcile(ctx_, "throw"), std::runtime_error);
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[1], EndsWith("] [1.5s] reconcile early\n"));
  EXPECT_THAT(lines[1], HasSubstr("[ END ] [kubelifecycle::Controller::Reconcile:"));
  EXPECT_THAT(lines[3], EndsWith("] [1.5s] reconcile throw\n"));
}

TEST_F(TraceTest, NameOutsideTheModuleKeepsItsPath) {
  zt::elsewhere::Step(Context::Background());
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::string where = "[zt::elsewhere::Step:" + std::to_string(zt::elsewhere::begin_line) + "]";
  EXPECT_THAT(lines[0], EndsWith("] [BEGIN] " + where + " outside\n"));
  EXPECT_THAT(lines[1], EndsWith("] [ END ] " + where + " [0s] outside\n"));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("opID")));
}

TEST_F(TraceTest, InfoLevelWritesNeither) {
  log_.SetLevel(Level::kInfo);
  kubelifecycle::Controller c{&clock_};
  ASSERT_TRUE(c.Reconcile(ctx_, "quiet").has_value());
  auto m = Begin(ctx_, "still a record");
  ASSERT_TRUE(m.has_value());
  clock_.Advance(250ms);
  EXPECT_EQ(delta(m), 250ms);
  End(m);
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(TraceTest, TracingOff) {
  SetTracingEnabledForTest(false);
  EXPECT_FALSE(TracingEnabled());
  auto m = Begin(ctx_, "x");
  EXPECT_FALSE(m.has_value());
  End(m);
  EXPECT_EQ(delta(m), 0ns);
  { auto scope = BeginScope(ctx_, "y"); }
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(TraceTest, RecordFields) {
  const int line = __LINE__ + 1;
  auto m = Begin(ctx_, "msg");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->msg, "msg");
  EXPECT_EQ(m->funcName, "logger::{anonymous}::TraceTest_RecordFields_Test::TestBody");
  EXPECT_EQ(m->lineNo, line);
  EXPECT_EQ(m->startTime, clock_.Now());
  EXPECT_EQ(pkg::opid::OpID(m->ctx), "5f3a01c2");
  // A moved guard ends once.
  {
    TraceScope a(std::move(m));
    TraceScope b(std::move(a));
    EXPECT_FALSE(a.message().has_value());
  }
  auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("[ END ]"));
}

TEST(TraceFunctionNameTest, CompilerNames) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"void zt::server::kubelifecycle::Controller::Reconcile(const zt::Context&)",
       "kubelifecycle::Controller::Reconcile"},
      {"std::expected<int, std::__cxx11::basic_string<char> > "
       "zt::server::kubelifecycle::Controller::Reconcile(const "
       "std::map<int, int>&) const",
       "kubelifecycle::Controller::Reconcile"},
      {"zt::server::kubelifecycle::Controller::Reconcile(const std::map<int, int>&) const::<lambda()>",
       "kubelifecycle::Controller::Reconcile::<lambda>"},
      {"zt::server::kubelifecycle::Controller::Controller()", "kubelifecycle::Controller::Controller"},
      {"void zt::server::kubelifecycle::Controller::operator()(int)",
       "kubelifecycle::Controller::operator()"},
      {"bool zt::server::kubelifecycle::Controller::operator<(const zt::server::kubelifecycle::Controller&) "
       "const",
       "kubelifecycle::Controller::operator<"},
      {"std::ostream& zt::server::x::operator<<(std::ostream&, const zt::server::x::T&)", "x::operator<<"},
      {"zt::server::x::T::operator bool() const", "x::T::operator bool"},
      {"static void zt::server::kubelifecycle::Controller::Tpl(T) [with T = int]",
       "kubelifecycle::Controller::Tpl"},
      {"void zt::server::planner::{anonymous}::Anon(void (*)(int))", "planner::{anonymous}::Anon"},
      {"zt::Result<int> zt::server::db::Loader<T>::Load() [with T = int]", "db::Loader<T>::Load"},
      {"void zt::platform::pg::Pool::Get()", "zt::platform::pg::Pool::Get"},
      {"void zt::serverx::F()", "zt::serverx::F"},
      {"int main()", "main"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TraceFunctionName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zt::server::logger
