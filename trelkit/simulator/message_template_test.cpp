#include "trelkit/simulator/message_template.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/object.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace message_template_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;

xml::Value loginEvent() {
  xml::Value ev = xml::Value::Zero(tdesc::VmRenamedEvent);
  ev.FieldByName("UserName")->SetStr("alice");
  ev.FieldByName("OldName")->SetStr("a");
  ev.FieldByName("NewName")->SetStr("b");
  ev.FieldByName("Key")->SetInt(7);
  ev.FieldByName("Template")->SetBool(true);
  xml::Value vm = xml::Value::Zero(tdesc::VmEventArgument);
  vm.FieldByName("Name")->SetStr("vm-one");
  ev.FieldByName("Vm")->SetElem(vm);
  return ev;
}

TEST(MessageTemplateTest, FillsMembersByPath) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"{{.UserName}} renamed {{.Vm.Name}} from {{.OldName}} to {{.NewName}}",
       "alice renamed vm-one from a to b"},
      {"{{ .vm.name }}", "vm-one"},  // spaces and property names
      {"key {{.Key}}, template {{.Template}}", "key 7, template true"},
      {"host [{{.Host.Name}}]", "host []"},  // an absent argument inserts nothing
      {"{{{{literal}}", "{{literal}}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto t = MessageTemplate::Parse("VmRenamedEvent", c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().Message();
    std::string out;
    ASSERT_TRUE(t->Execute(loginEvent(), out)) << c.text;
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(MessageTemplateTest, ParseAndRunFailures) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  for (std::string_view bad : {"open {{.Name", "{{}}", "{{Name}}", "{{.Vm..Name}}", "{{.Vm.Na-me}}"}) {
    EXPECT_FALSE(MessageTemplate::Parse("T", bad)) << bad;
  }
  struct Case {
    std::string text;
    std::string partial;  // the text produced up to the failure
    std::string error;
  };
  const Case cases[] = {
      {"before {{.NoSuch}} after", "before ", "has no member NoSuch"},
      {"x {{.OldName.Inner}}", "x ", "is no record"},
      {"vm {{.Vm}}", "vm ", "cannot print"},
  };
  for (const Case& c : cases) {
    auto t = MessageTemplate::Parse("VmRenamedEvent", c.text);
    ASSERT_TRUE(t) << c.text;
    std::string out;
    Status st = t->Execute(loginEvent(), out);
    ASSERT_FALSE(st) << c.text;
    EXPECT_NE(st.error().Message().find(c.error), std::string::npos) << st.error().Message();
    EXPECT_NE(st.error().Message().find("template VmRenamedEvent"), std::string::npos);
    EXPECT_EQ(out, c.partial);
  }
}

}  // namespace
}  // namespace message_template_test
}  // namespace zt::trelkit::simulator
