#include "trelkit/rellum/library/redact.h"

#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit::rellum::library::detail {

namespace errors = ::zt::platform::errors;

Status Redacted(Status st, const std::vector<std::string>& secrets) {
  if (st) return st;
  std::string text = rest::Redact(st.error().Message(), secrets);
  if (text == st.error().Message()) return st;
  if (const rest::statusError* e = errors::As<rest::statusError>(st.error())) {
    rest::statusError p = *e;
    p.URL = rest::Redact(p.URL, secrets);
    return errors::Fail(errors::New(std::move(text), std::move(p)));
  }
  return errors::Fail(errors::New(std::move(text)));
}

}  // namespace zt::trelkit::rellum::library::detail
