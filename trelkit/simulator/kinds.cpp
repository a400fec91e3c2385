#include "trelkit/simulator/kinds.h"

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;

ServiceInstance::ServiceInstance(xml::Value mo) : Object(std::move(mo)) {}

const Operations& ServiceInstance::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RetrieveServiceContent", Op(&ServiceInstance::RetrieveServiceContent));
    o.Add("CurrentTime", Op(&ServiceInstance::CurrentTime));
    o.Add("RetrieveInternalContent", Op(&ServiceInstance::RetrieveInternalContent));
    return o;
  }();
  return ops;
}

types::ServiceContent ServiceInstance::Content() const {
  const xml::Value* c = Field(Mo(), "Content");
  return c == nullptr ? types::ServiceContent{} : types::ServiceContent::ReadSlots(*c);
}

xml::Value ServiceInstance::RetrieveServiceContent(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::RetrieveServiceContentResponse);
  if (const xml::Value* c = Field(Mo(), "Content")) *res.FieldByName("Returnval") = c->Clone();
  return ResponseBody(mdesc::RetrieveServiceContentBody, std::move(res));
}

xml::Value ServiceInstance::CurrentTime(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::CurrentTimeResponse);
  res.FieldByName("Returnval")->SetTime(platform::timex::ZonedTime(std::chrono::system_clock::now(), 0));
  return ResponseBody(mdesc::CurrentTimeBody, std::move(res));
}

xml::Value ServiceInstance::RetrieveInternalContent(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(RetrieveInternalContentResponseType);
  MOR{"XferlinkService", "XferlinkService"}.WriteSlots(res.Field(0).Field(0));
  return ResponseBody(RetrieveInternalContentBodyType, std::move(res));
}

Operations& PropertyCollector::Table() {
  static Operations ops;
  return ops;
}

std::function<ObjectPtr(xml::Value mo)>& PropertyCollector::Factory() {
  static std::function<ObjectPtr(xml::Value)> f = [](xml::Value mo) {
    return std::make_shared<PropertyCollector>(std::move(mo));
  };
  return f;
}

ObjectPtr PropertyCollector::NewEmpty() const { return NewPropertyCollector(xml::Value::Zero(*Mo().Type())); }

ObjectPtr NewPropertyCollector(xml::Value mo) { return PropertyCollector::Factory()(std::move(mo)); }

}  // namespace zt::trelkit::simulator
