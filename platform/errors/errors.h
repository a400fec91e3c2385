// Error values shared by the whole daemon.
//
// An Error is a shared, immutable chain: each link has its own text, an optional cause and an
// optional typed payload. Functions return Result<T> (std::expected<T, Error>) or Status; exceptions
// are kept for programming faults and caught at task and handler boundaries.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zt::platform::errors {

class Error {
 public:
  // The full text of the error, causes included ("open config: no such file").
  const std::string& Message() const { return node_->text; }
  // The error this one wraps, if any.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // True when both handles share one link (the identity that Is compares).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // Payload of this link only; see As<T> for the search along the chain.
  template <class T>
  const T* Payload() const {
    return std::any_cast<T>(&node_->payload);
  }

 private:
  struct Node {
    std::string text;
    std::any payload;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

  friend Error New(std::string message);
  template <class T>
  friend Error New(std::string message, T payload);
  friend Error Wrap(Error cause, std::string_view message);
  friend Error WithCause(std::string text, Error cause);
  template <class T>
  friend Error WithCause(std::string text, Error cause, T payload);

  std::shared_ptr<const Node> node_;
};

// A new error with the given text and no cause.
inline Error New(std::string message) {
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(message), {}, nullptr}));
}

// A new error carrying a typed payload (found later with As<T>).
template <class T>
Error New(std::string message, T payload) {
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(message), std::any(std::move(payload)), nullptr}));
}

// Wraps cause: the text becomes "<message>: <cause text>".
inline Error Wrap(Error cause, std::string_view message) {
  std::string text;
  text.reserve(message.size() + 2 + cause.Message().size());
  text.append(message).append(": ").append(cause.Message());
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), {}, std::make_shared<const Error>(std::move(cause))}));
}

// Keeps cause for Is/As but uses text as the whole message.
inline Error WithCause(std::string text, Error cause) {
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), {}, std::make_shared<const Error>(std::move(cause))}));
}

template <class T>
Error WithCause(std::string text, Error cause, T payload) {
  return Error(std::make_shared<const Error::Node>(Error::Node{
      std::move(text), std::any(std::move(payload)), std::make_shared<const Error>(std::move(cause))}));
}

template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return New(fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(f, std::forward<Args>(args)...));
}

// True when target is err itself or one of its causes (identity, not text).
inline bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

// The first payload of type T along the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const T* p = e->Payload<T>()) return p;
  }
  return nullptr;
}

// Result<T> is std::expected<T, Error> that the compiler does not let a caller drop: a call whose
// result is not looked at warns. Write `(void)Call();` where ignoring a failure is intended.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(New(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace zt::platform::errors

namespace zt {
using platform::errors::Error;
using platform::errors::Result;
using platform::errors::Status;
}  // namespace zt

template <>
struct fmt::formatter<zt::platform::errors::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zt::platform::errors::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};

#define ZT_CONCAT_INNER_(a, b) a##b
#define ZT_CONCAT_(a, b) ZT_CONCAT_INNER_(a, b)

// ZT_TRY(auto x, ExprReturningResult()); returns the error from the enclosing function.
#define ZT_TRY(lhs, expr) ZT_TRY_IMPL_(ZT_CONCAT_(zt_try_, __LINE__), lhs, expr)
#define ZT_TRY_IMPL_(tmp, lhs, expr)                                       \
  auto tmp = (expr);                                                       \
  if (!tmp) return ::std::unexpected<::zt::Error>(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// ZT_CHECK(ExprReturningStatus()); returns the error from the enclosing function.
#define ZT_CHECK(expr)                                                                   \
  do {                                                                                   \
    auto zt_check_ = (expr);                                                             \
    if (!zt_check_) return ::std::unexpected<::zt::Error>(std::move(zt_check_).error()); \
  } while (0)
