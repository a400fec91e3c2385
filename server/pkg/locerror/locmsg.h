// Localizable messages built from the message catalog.
//
//   auto msg = locerror::CreateSingleLocMsgCtx(ctx, catalog, "corvel.zeltor.resource.notfound", "cluster",
//   id); msg.DefaultMessage;  // the English text with {0} and {1} filled in msg.Localized;       // the text
//   in the locale chosen for the caller (util::ContextWithAcceptLanguage)
//
// A message id the English catalog lacks gives the message "corvel.zeltor.unknown.locerror" with {0}
// the requested id and {1} the requested arguments joined with ", ". Building never fails.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/fmt/gofmt.h"
#include "platform/traits/traits.h"
#include "rellumlib/rellum/std/std.h"
#include "server/pkg/locerror/catalog.h"

namespace zt::server::pkg::locerror {

using rellumlib::rellum::std_::LocalizableMessage;

// The message used for ids the catalog does not know.
inline constexpr std::string_view kUnknownLocErrorID = "corvel.zeltor.unknown.locerror";

// Placeholder key ("0", "1", ...) -> argument text.
using ArgMap = std::map<std::string, std::string, std::less<>>;

// One argument of a task message: its position as key and its text as value.
struct KeyAnyValue {
  std::string Key;
  std::string Value;

  bool operator==(const KeyAnyValue&) const = default;
};

// The English form of a message, as task descriptions and progress messages carry it.
struct TaskLocMsg {
  std::string Id;
  std::vector<KeyAnyValue> Args;
  std::string Message;

  bool operator==(const TaskLocMsg&) const = default;
};

namespace detail {

using platform::traits::IsOptional;

template <class T>
concept PointerLike = std::is_pointer_v<T> || requires(const T& p) {
  typename T::element_type;
  {static_cast<bool>(p)};
  *p;
};
template <class T>
concept HasErrorText = requires(const T& v) {
  { v.Error() } -> std::convertible_to<std::string_view>;
}
|| requires(const T& v) {
  { v.ErrorText() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasStringText = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;
template <class T>
concept ListLike = std::ranges::range<const T> && !TextLike<T>;

}  // namespace detail

// The text of one message argument, first match wins: no value (nullptr, an empty optional or
// pointer) gives "<nil>"; an error its error text; a value with String() that text; a text itself;
// anything else its Go-syntax literal: signed integers and floating-point numbers in decimal,
// unsigned integers in hexadecimal with "0x", booleans as true or false, lists as their elements
// in braces.
template <class T>
std::string toString(const T& value);

namespace detail {

std::string UnsignedLiteral(unsigned long long v);

template <class T>
std::string Literal(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    return UnsignedLiteral(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_integral_v<U>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_enum_v<U>) {
    return Literal(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (ListLike<U>) {
    std::string out = "{";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      if constexpr (TextLike<std::remove_cvref_t<decltype(e)>>) {
        out += platform::gofmt::Quote(std::string_view(e));
      } else {
        out += Literal(e);
      }
    }
    return out + "}";
  } else {
    return platform::gofmt::V(v);
  }
}

}  // namespace detail

template <class T>
std::string toString(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    return "<nil>";
  } else if constexpr (detail::IsOptional<U>::value) {
    return value ? toString(*value) : std::string("<nil>");
  } else if constexpr (std::is_same_v<U, Error>) {
    return value.Message();
  } else if constexpr (detail::TextLike<U> && std::is_pointer_v<U>) {
    return value == nullptr ? std::string("<nil>") : std::string(value);
  } else if constexpr (detail::PointerLike<U>) {
    return value ? toString(*value) : std::string("<nil>");
  } else if constexpr (detail::HasErrorText<U>) {
    if constexpr (requires { value.ErrorText(); }) {
      return std::string(value.ErrorText());
    } else {
      return std::string(value.Error());
    }
  } else if constexpr (detail::HasStringText<U>) {
    return std::string(value.String());
  } else if constexpr (detail::TextLike<U>) {
    return std::string(std::string_view(value));
  } else {
    return detail::Literal(value);
  }
}

// Fills "{key}" placeholders from the map in one left-to-right pass over the format: replaced text
// is not searched again, so an argument that itself holds "{1}" stays as it is. Placeholders
// without a key in the map stay unchanged.
std::string tprintf(std::string_view format, const ArgMap& args);

// The message in the given locale (empty: English only) from argument texts.
LocalizableMessage createSingleLocMsg(std::string_view locale, const MsgCatalog& catalog,
                                      std::string_view msg_id, std::vector<std::string> args);

// The message in the locale chosen for the context's caller (none: English only).
LocalizableMessage CreateSingleLocMsgCtxArgs(const Context& ctx, const MsgCatalog& catalog,
                                             std::string_view msg_id, std::vector<std::string> args);

template <class... A>
LocalizableMessage CreateSingleLocMsgCtx(const Context& ctx, const MsgCatalog& catalog,
                                         std::string_view msg_id, const A&... args) {
  return CreateSingleLocMsgCtxArgs(ctx, catalog, msg_id, std::vector<std::string>{toString(args)...});
}

// The English message as task messages carry it: the arguments as KeyAnyValue entries ("0", "1", ...).
TaskLocMsg CreateTaskLocMsgArgs(const MsgCatalog& catalog, std::string_view msg_id,
                                std::vector<std::string> args);

template <class... A>
TaskLocMsg CreateTaskLocMsg(const MsgCatalog& catalog, std::string_view msg_id, const A&... args) {
  return CreateTaskLocMsgArgs(catalog, msg_id, std::vector<std::string>{toString(args)...});
}

}  // namespace zt::server::pkg::locerror
