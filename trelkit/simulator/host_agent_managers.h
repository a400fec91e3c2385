// The managers of a simulated host's agent beside its network, storage, datastore and firewall
// systems: the service system (the host's services started, stopped, restarted and given a
// policy), the virtual-NIC manager (which virtual NICs serve which traffic type), the certificate
// manager (the host's key and server certificate, signing requests, the trusted CAs) and the
// distributed-storage system (its host configuration, replaced by a task). Each keeps its state
// in its mirror record and publishes every change through the registry, so that collectors see it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/x509/x509.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostServiceSystem : public Object {
 public:
  explicit HostServiceSystem(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  // StartService, StopService, RestartService: NotFound for a key the host does not have.
  xml::Value StartService(Context& ctx, const xml::Value& req);
  xml::Value StopService(Context& ctx, const xml::Value& req);
  xml::Value RestartService(Context& ctx, const xml::Value& req);
  // UpdateServicePolicy: "on", "off" or "automatic" (InvalidArgument "policy" otherwise).
  xml::Value UpdateServicePolicy(Context& ctx, const xml::Value& req);

  // Adds a service (a package that brings one was installed): key, label, stopped, policy "off".
  // Replaces a service of the same key. For tests and the host's own install steps; takes the
  // object's lock for ctx.
  void InstallService(Context& ctx, const std::string& key, const std::string& label);
  // Takes the service of key away (nothing when there is none).
  void UninstallService(Context& ctx, const std::string& key);
};

class HostVirtualNicManager : public Object {
 public:
  explicit HostVirtualNicManager(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  // SelectVnicForNicType / DeselectVnicForNicType: the device must be a candidate of the NIC type
  // (InvalidArgument "device"; an unknown type: InvalidArgument "nicType"). Selecting twice keeps
  // one entry; a type that allows one selection only has it replaced.
  xml::Value SelectVnicForNicType(Context& ctx, const xml::Value& req);
  xml::Value DeselectVnicForNicType(Context& ctx, const xml::Value& req);

  // The network system's virtual NICs changed: nic (a HostVirtualNic) becomes a candidate of
  // every NIC type, or, with nic empty, device stops being one (and is deselected). Under the
  // manager's lock for ctx.
  void SyncCandidate(Context& ctx, const std::string& device, const xml::Value* nic);
};

class HostCertificateManager : public Object {
 public:
  explicit HostCertificateManager(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  // Signing requests for the host's key: subject CN the host's name (its first management
  // address with useIpAddressAsCommonName), or the subject of the distinguished name given
  // ("CN=..,O=..": InvalidArgument "distinguishedName" when it names nothing usable).
  xml::Value GenerateCertificateSigningRequest(Context& ctx, const xml::Value& req);
  xml::Value GenerateCertificateSigningRequestByDn(Context& ctx, const xml::Value& req);
  // InstallServerCertificate: a PEM certificate for the host's key (InvalidArgument "cert" for
  // anything else); certificateInfo and the host's summary.config.sslThumbprint follow it.
  xml::Value InstallServerCertificate(Context& ctx, const xml::Value& req);
  // The notification after an install: nothing to do in the simulator.
  xml::Value NotifyAffectedServices(Context& ctx, const xml::Value& req);
  xml::Value ListCACertificates(Context& ctx, const xml::Value& req);
  xml::Value ListCACertificateRevocationLists(Context& ctx, const xml::Value& req);
  // ReplaceCACertificatesAndCRLs: every CA text must be a PEM certificate (InvalidArgument
  // "caCert"); the lists replace the trusted ones.
  xml::Value ReplaceCACertificatesAndCRLs(Context& ctx, const xml::Value& req);

  // The host's current server certificate (PEM) and key.
  const std::string& CertificatePEM() const { return certPEM_; }
  const platform::x509::KeyPtr& Key() const { return key_; }

 private:
  friend ObjectPtr NewHostCertificateManager(const std::shared_ptr<Object>& host);
  friend void BindHostAgentManagers(const std::shared_ptr<Object>& host);
  // A fresh key and a self-signed certificate for name, made the current ones.
  void issue(const std::string& name);
  std::weak_ptr<Object> host_;
  platform::x509::KeyPtr key_;
  std::string certPEM_;
  std::vector<std::string> caCerts_, caCrls_;
};

class HostDunmereSystem : public Object {
 public:
  explicit HostDunmereSystem(xml::Value mo) : Object(std::move(mo)) {}
  const Operations& Ops() const override;

  // UpdateDunmere_Task: a task that makes the config given the system's config (its hostSystem
  // kept as the host's).
  xml::Value UpdateDunmereTask(Context& ctx, const xml::Value& req);
};

// New managers of host (not registered): the services and the virtual-NIC manager information of
// the host's configuration, a certificate manager without certificate yet, and a
// distributed-storage configuration that is not enabled.
ObjectPtr NewHostServiceSystem(const std::shared_ptr<Object>& host);
ObjectPtr NewHostVirtualNicManager(const std::shared_ptr<Object>& host);
ObjectPtr NewHostCertificateManager(const std::shared_ptr<Object>& host);
ObjectPtr NewHostDunmereSystem();

// Makes and registers the four managers of a new host and names them in its configManager
// (serviceSystem, virtualNicManager, certificateManager, dunmereSystem).
void AddHostAgentManagers(const std::shared_ptr<Object>& host);
// Once the host has its name and reference: its certificate manager gets a key and a
// self-signed certificate for the name, its distributed-storage configuration names the host,
// and its network system lists the virtual NICs of the host's configuration.
void BindHostAgentManagers(const std::shared_ptr<Object>& host);

// The record types of the notification that follows a certificate install (the request is the
// Refresh record under that element name).
const xml::TypeDescription& NotifyAffectedServicesBodyType();

}  // namespace zt::trelkit::simulator
