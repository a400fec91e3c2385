#include "trelkit/trel25/types/perf.h"

#include <gtest/gtest.h>

#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::types {
namespace {

using xml::Value;

Value Decode(std::string_view doc) {
  Value v = Value::NewPtr(desc::PerfCounterInfo_ptr);
  xml::Decoder d(doc);
  d.TypeFunc = TypeFunc();
  auto st = d.Decode(v);
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  return v;
}

TEST(PerfCounterNameTest, GroupNameAndRollup) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  // The descriptions arrive as members of the ElementDescription family, named by their type
  // attribute or, without one, as the family's base record.
  Value c = Decode(
      "<c xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><key>6</key>"
      "<nameInfo xsi:type=\"ElementDescription\"><label>Usage</label><summary>s</summary><key>usage</key></nameInfo>"
      "<groupInfo><label>CPU</label><summary>s</summary><key>cpu</key></groupInfo>"
      "<unitInfo xsi:type=\"ElementDescription\"><label>%</label><summary>s</summary><key>percent</key></unitInfo>"
      "<rollupType>average</rollupType><statsType>rate</statsType></c>");
  EXPECT_EQ(PerfCounterName(c), "cpu.usage.average");
  EXPECT_EQ(PerfCounterName(*c.Elem()), "cpu.usage.average");
}

TEST(PerfCounterNameTest, IncompleteRecordsAndOtherValues) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  // A missing description contributes an empty key instead of failing.
  Value c = Decode("<c><groupInfo><key>mem</key></groupInfo><rollupType>latest</rollupType></c>");
  EXPECT_EQ(PerfCounterName(c), "mem..latest");
  EXPECT_EQ(PerfCounterName(Value::Zero(desc::PerfCounterInfo)), "..");
  EXPECT_EQ(PerfCounterName(Value::Zero(desc::ElementDescription)), "");
  EXPECT_EQ(PerfCounterName(Value()), "");
}

}  // namespace
}  // namespace zt::trelkit::trel25::types
