// The builders a REST request handler asks for the application and the security context of a
// call. The framework ships none: which headers or credentials a builder reads is its own business.
// Builders are shared by every request of a handler and must be safe for concurrent calls.
#pragma once

#include <memory>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "rellumrt/core/context.h"

namespace zt::rellumrt::protocol::server::rest::contextbuilder {

using HttpRequest = platform::http::server::Request;

class ApplicationContextBuilder {
 public:
  virtual ~ApplicationContextBuilder() = default;
  virtual Result<std::shared_ptr<core::ApplicationContext>> BuildApplicationContext(
      const HttpRequest& request) = 0;
  // Whether this builder applies to the request.
  virtual bool CanHandle(const HttpRequest& request) = 0;
};
using ApplicationContextBuilderPtr = std::shared_ptr<ApplicationContextBuilder>;

class SecurityContextBuilder {
 public:
  virtual ~SecurityContextBuilder() = default;
  virtual Result<std::shared_ptr<core::SecurityContext>> BuildSecurityContext(const HttpRequest& request) = 0;
  // Whether this builder applies to the request.
  virtual bool CanHandle(const HttpRequest& request) = 0;
};
using SecurityContextBuilderPtr = std::shared_ptr<SecurityContextBuilder>;

}  // namespace zt::rellumrt::protocol::server::rest::contextbuilder
