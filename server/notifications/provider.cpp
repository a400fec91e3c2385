#include <mutex>
#include <utility>

#include "platform/sync/setting.h"
#include "server/notifications/notifications.h"

namespace zt::server::notifications {

void DefaultProvider::PublishCreateEvent(std::string_view resource_type, std::string_view id,
                                         std::string_view parent_id) {
  Target().PublishEvent(kKindCreate, resource_type, id, parent_id, {});
}

void DefaultProvider::PublishUpdateEvent(std::string_view resource_type, std::string_view id,
                                         std::string_view parent_id, std::vector<std::string> properties) {
  Target().PublishEvent(kKindUpdate, resource_type, id, parent_id, std::move(properties));
}

void DefaultProvider::PublishDeleteEvent(std::string_view resource_type, std::string_view id,
                                         std::string_view parent_id) {
  Target().PublishEvent(kKindDelete, resource_type, id, parent_id, {});
}

void DefaultProvider::PublishSupervisorEvent(std::string_view kind, const SupervisorIdentifier& supervisor,
                                             std::vector<std::string> properties) {
  Notifications& n = Target();
  n.PublishEvent(kind, n.SupervisorResourceType(), n.SupervisorID(supervisor), "", std::move(properties));
}

void DefaultProvider::PublishNodeEvent(std::string_view kind, std::string_view id,
                                       const SupervisorIdentifier& supervisor,
                                       std::vector<std::string> properties) {
  Notifications& n = Target();
  n.PublishEvent(kind, kNodeModel, id, n.SupervisorID(supervisor), std::move(properties));
}

void DefaultProvider::PublishWorkloadEvent(std::string_view kind, std::string_view id,
                                           const SupervisorIdentifier& supervisor,
                                           std::vector<std::string> properties) {
  Notifications& n = Target();
  n.PublishEvent(kind, kWorkloadModel, id, n.SupervisorID(supervisor), std::move(properties));
}

void DefaultProvider::PublishClusterSupervisorServiceEvent(std::string_view kind, std::string_view id,
                                                           const SupervisorIdentifier& supervisor,
                                                           std::vector<std::string> properties) {
  Notifications& n = Target();
  n.PublishEvent(kind, kClusterSupervisorService, id, n.SupervisorID(supervisor), std::move(properties));
}

void DefaultProvider::PublishNamespaceTemplateEvent(std::string_view kind, std::string_view id,
                                                    const SupervisorIdentifier& supervisor,
                                                    std::vector<std::string> properties) {
  Notifications& n = Target();
  n.PublishEvent(kind, kNamespaceTemplateModel, id, n.SupervisorID(supervisor), std::move(properties));
}

void DefaultProvider::PublishNamespaceServiceEvent(std::string_view kind,
                                                   const SupervisorIdentifier& supervisor,
                                                   std::vector<std::string> properties) {
  Notifications& n = Target();
  std::string sid = n.SupervisorID(supervisor);
  n.PublishEvent(kind, kNamespaceSelfServiceModel, sid, sid, std::move(properties));
}

void PublishCreateEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id) {
  DefaultProvider().PublishCreateEvent(resource_type, id, parent_id);
}

void PublishDeleteEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id) {
  DefaultProvider().PublishDeleteEvent(resource_type, id, parent_id);
}

namespace {

UpdatePublisher DefaultUpdatePublisher() {
  return [](std::string_view resource_type, std::string_view id, std::string_view parent_id,
            std::vector<std::string> properties) {
    DefaultProvider().PublishUpdateEvent(resource_type, id, parent_id, std::move(properties));
  };
}

platform::sync::Setting<UpdatePublisher>& UpdatePublisherValue() {
  static platform::sync::Setting<UpdatePublisher> fn("notifications.publishUpdateEvent",
                                                     DefaultUpdatePublisher());
  return fn;
}

}  // namespace

void PublishUpdateEvent(std::string_view resource_type, std::string_view id, std::string_view parent_id,
                        std::vector<std::string> properties) {
  UpdatePublisherValue().Get()(resource_type, id, parent_id, std::move(properties));
}

UpdatePublisher SetPublishUpdateEvent(UpdatePublisher fn) {
  if (!fn) fn = DefaultUpdatePublisher();
  return UpdatePublisherValue().Exchange(std::move(fn));
}

}  // namespace zt::server::notifications
