#include "server/event/event.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"

namespace zt::server::event {

namespace {

// The message as redacted JSON for the log (it has no secret members).
std::string locMsgJSON(const LocalizableMessage& m) {
  nlohmann::json j = {{"Id", m.Id}, {"DefaultMessage", m.DefaultMessage}, {"Args", m.Args}};
  if (m.Params) {
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [key, p] : *m.Params) {
      nlohmann::json v = nlohmann::json::object();
      if (p.S) v["S"] = *p.S;
      if (p.I) v["I"] = *p.I;
      if (p.D) v["D"] = *p.D;
      params[key] = std::move(v);
    }
    j["Params"] = std::move(params);
  }
  if (m.Localized) j["Localized"] = *m.Localized;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string event::String() const {
  std::string out = "{" + objectMOID + " " + objectType + " " + eventID + " " + msg + " " + severity + " [";
  if (args) {
    bool first = true;
    for (const auto& a : *args) {
      if (!first) out += " ";
      first = false;
      out += "{" + a.Key + " " + a.Value + "}";
    }
  }
  return out + "]}";
}

Publisher::Publisher(std::chrono::nanoseconds post_timeout) : post_timeout_(post_timeout) {}

Publisher::~Publisher() {
  Stop();
}

void Publisher::Initialize(std::shared_ptr<EventManagerIf> manager) {
  if (!manager) {
    logger::StdLog().Warningf("No event manager given; the event publisher is not started");
    return;
  }
  std::lock_guard l(mu_);
  if (started_) return;
  started_ = true;
  group_ = std::make_unique<platform::task::TaskGroup>(Context::Background());
  group_->Go("event-publisher",
             [this, manager = std::move(manager)](const Context& ctx) { publisher(ctx, *manager); });
}

void Publisher::Stop() {
  std::unique_ptr<platform::task::TaskGroup> group;
  {
    std::lock_guard l(mu_);
    group = std::move(group_);
  }
  if (group) {
    group->Cancel();
    group->Wait();
  }
}

void Publisher::PublishNamespaceCreateEvent(const Context& ctx, std::string_view object_type,
                                            std::string_view object_id, std::string_view namespace_name) {
  publishEvent(ctx, object_id, object_type, kWorkloadCreateEventID, kWorkloadCreateMsg, kSeverityInfo,
               {{"resource", std::string(object_type)}, {"namespace", std::string(namespace_name)}});
}

void Publisher::PublishSupervisorSvcEvent(const Context& ctx, std::string_view object_id,
                                          std::string_view object_type, std::string_view event_id,
                                          std::string_view msg, std::vector<KeyAnyValue> args,
                                          const std::optional<Error>& err,
                                          const std::optional<LocalizableMessage>& alt_msg) {
  if (alt_msg) {
    publishEventFromLocMsg(ctx, alt_msg, object_id, object_type, event_id, msg, std::move(args));
  } else if (err) {
    publishEventsFromError(ctx, err, object_id, object_type, event_id, msg, std::move(args));
  } else {
    publishEvent(ctx, object_id, object_type, event_id, msg, kSeverityInfo, std::move(args));
  }
}

void Publisher::publishEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                             std::string_view event_id, std::string_view msg, std::string_view severity,
                             std::vector<KeyAnyValue> args) {
  event e{std::string(object_id), std::string(object_type), std::string(event_id),
          std::string(msg),       std::string(severity),    std::nullopt};
  if (!args.empty()) e.args = std::move(args);
  std::string text = e.String();
  if (queue_.TryPush(std::move(e))) {
    logger::CtxLog(ctx).Debugf("Event queued to backlog: %v", text);
  } else {
    logger::CtxLog(ctx).Errorf("Event backlog full. Dropping event %v", text);
  }
}

void Publisher::publishEventsFromError(const Context& ctx, const std::optional<Error>& err,
                                       std::string_view object_id, std::string_view object_type,
                                       std::string_view event_id, std::string_view msg,
                                       std::vector<KeyAnyValue> args) {
  if (!err) {
    logger::CtxLog(ctx).Debugf("Ignore the request to publish the failure event %s: error is empty",
                               event_id);
    return;
  }
  std::vector<LocalizableMessage> msgs;
  // The standard API errors of the API framework carry messages too; they are to be read here
  // once that framework exists.
  if (const auto* loc = platform::errors::As<locerrors::LocErrorPtr>(*err); loc != nullptr && *loc) {
    msgs = (*loc)->GetLocMsgs();
  } else {
    msgs.push_back(pkg::locerror::CreateSingleLocMsgCtx(ctx, *locerrors::ErrMsgMap(),
                                                        "corvel.zeltor.systemerror", *err));
  }
  std::optional<LocalizableMessage> first;
  if (!msgs.empty()) first = std::move(msgs.front());
  publishEventFromLocMsg(ctx, first, object_id, object_type, event_id, msg, std::move(args));
}

void Publisher::publishEventFromLocMsg(const Context& ctx, const std::optional<LocalizableMessage>& loc_msg,
                                       std::string_view object_id, std::string_view object_type,
                                       std::string_view event_id, std::string_view msg,
                                       std::vector<KeyAnyValue> args) {
  if (loc_msg) {
    logger::CtxLog(ctx).Debugf("publish event for with err message %s", locMsgJSON(*loc_msg));
    args.push_back({"errorMessage", loc_msg->DefaultMessage});
  }
  publishEvent(ctx, object_id, object_type, event_id, msg, kSeverityError, std::move(args));
}

void Publisher::publisher(const Context& group_ctx, EventManagerIf& manager) {
  Context ctx = logger::WithContext(group_ctx, "");
  logger::CtxLog(ctx).Debugf("Event publisher started.");
  for (;;) {
    auto next = queue_.Pop(ctx);
    if (!next) return;  // stopped
    sendEventToCRV(ctx, manager, *next);
  }
}

void Publisher::sendEventToCRV(const Context& publisher_ctx, EventManagerIf& manager, const event& e) {
  // Its own deadline: a post that hangs must not hold up every later event. Stopping the
  // publisher ends it too; it carries nothing else of the publisher's context.
  auto [post_ctx, cancel] = platform::context::WithTimeout(
      publisher_ctx, std::chrono::duration_cast<platform::context::Clock::duration>(post_timeout_));
  static const std::vector<KeyAnyValue> kNoArgs;
  auto st = manager.PostEvent(post_ctx, e.objectMOID, e.objectType, e.eventID, e.msg, e.severity,
                              e.args ? *e.args : kNoArgs);
  cancel();
  if (!st) logger::CtxLog(publisher_ctx).Errorf("Error posting event: %v", st.error());
}

Publisher& Default() {
  static Publisher p;
  return p;
}

void Initialize(std::shared_ptr<EventManagerIf> manager) {
  Default().Initialize(std::move(manager));
}

void PublishNamespaceCreateEvent(const Context& ctx, std::string_view object_type, std::string_view object_id,
                                 std::string_view namespace_name) {
  Default().PublishNamespaceCreateEvent(ctx, object_type, object_id, namespace_name);
}

void PublishSupervisorSvcEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                               std::string_view event_id, std::string_view msg, std::vector<KeyAnyValue> args,
                               const std::optional<Error>& err,
                               const std::optional<LocalizableMessage>& alt_msg) {
  Default().PublishSupervisorSvcEvent(ctx, object_id, object_type, event_id, msg, std::move(args), err,
                                      alt_msg);
}

void publishEvent(const Context& ctx, std::string_view object_id, std::string_view object_type,
                  std::string_view event_id, std::string_view msg, std::string_view severity,
                  std::vector<KeyAnyValue> args) {
  Default().publishEvent(ctx, object_id, object_type, event_id, msg, severity, std::move(args));
}

}  // namespace zt::server::event
