// Printing records for the log with their secret members masked.
//
//   struct LoadBalancerConfig {
//     std::string Name;
//     std::string Password;
//     std::vector<Server> Servers;   // Server is a described record too
//   };
//   ZT_UTIL_RECORD(LoadBalancerConfig, Name, Password, Servers)   // JSON form + member table
//
//   util::PrintStructSkipFields(config, {"Password"});
//   // {"Name":"lb1","Password":"******","Servers":[...]}  (every Server's Password masked too)
//
// The printer copies the record, masks the copy, and returns the copy's JSON form (nlohmann
// to_json, the record's usual member keys). The record passed in is never changed.
//
// Which members are masked. A record takes part by describing its members in order: a function
// found by argument-dependent lookup,
//   void RedactFields(util::Redactor& r, T& v) { r.Field("Name", v.Name); ... }
// written by hand (for JSON keys that differ from the member names, or members that are always
// secret: r.Field("Password", v.Password, {.json_key = "password", .secret = true})), or by
// ZT_REDACT_FIELDS / ZT_UTIL_RECORD below. Generated records describe themselves from their field
// descriptors, passing the descriptor's secret flag. A member is marked when its name (the member's
// name, not its JSON key) is one of the names the caller gives, when its description says secret,
// or when its type is a secret kind (IsSecretKind, for secret value types of the API bindings).
//
// A marked member is masked whatever its kind: a text becomes "******" (also an empty one); a
// reference to a text has its target replaced (a null reference stays null); any other kind (a
// list, a map, bytes, a number, a record, a reference to one of those) is written as "******" in
// the JSON form. Members that are not marked are walked when they can hold records: a record, a
// reference to a record (optional, unique_ptr, shared_ptr; shared targets are copied before they are
// masked, so the original never changes), the elements of a list and the values of a map with text
// keys, the alternative held by a variant. Raw pointers, polymorphic targets and records without a
// description are left alone unless they are marked.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/traits/traits.h"

namespace zt::server::pkg::util {

// The text that replaces a masked member.
inline constexpr std::string_view kMaskText = "******";

// Per-member settings of a record description.
struct FieldOptions {
  // The member's key in the record's JSON form; empty: the member's name.
  std::string_view json_key{};
  // Masked whatever names the caller gives.
  bool secret = false;
};

// Specialise to std::true_type for value types that are secret wherever they appear.
template <class T>
struct IsSecretKind : std::false_type {};

class Redactor;

namespace detail {

using platform::traits::IsOptional;
using platform::traits::IsSharedPtr;
using platform::traits::IsUniquePtr;
using platform::traits::IsVariant;

template <class T>
concept MapLike = std::ranges::range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <class T>
concept TextKeyMap = MapLike<T> && std::is_convertible_v<const typename T::key_type&, std::string_view>;
// A range of mutable elements that are not the range itself (as with JSON values and paths).
template <class T>
concept MutableList =
    std::ranges::range<T> && !MapLike<T> && !std::is_convertible_v<const T&, std::string_view> &&
    !std::is_same_v<std::remove_cvref_t<std::ranges::range_reference_t<T>>, T> &&
    !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<T>>> &&
    std::is_lvalue_reference_v<std::ranges::range_reference_t<T>>;

using PathStep = std::variant<std::string, std::size_t>;
using Path = std::vector<PathStep>;

}  // namespace detail

// A record described by RedactFields.
template <class T>
concept Described = requires(Redactor& r, T& v) {
  RedactFields(r, v);
};

namespace detail {

// Whether walking a T can change anything: it is or can hold a described record or a secret kind.
template <class T>
constexpr bool IsWalkable() {
  using U = std::remove_cv_t<T>;
  if constexpr (Described<U> || IsSecretKind<U>::value) {
    return true;
  } else if constexpr (IsOptional<U>::value) {
    return IsWalkable<typename U::value_type>();
  } else if constexpr (IsUniquePtr<U>::value) {
    using E = typename U::element_type;
    return !std::is_const_v<E> && IsWalkable<E>();
  } else if constexpr (IsSharedPtr<U>::value) {
    using E = std::remove_const_t<typename U::element_type>;
    return !std::is_polymorphic_v<E> && std::is_copy_constructible_v<E> && IsWalkable<E>();
  } else if constexpr (IsVariant<U>::value) {
    return []<class... A>(std::variant<A...>*) { return (IsWalkable<A>() || ...); }(static_cast<U*>(nullptr));
  } else if constexpr (TextKeyMap<U>) {
    return IsWalkable<typename U::mapped_type>();
  } else if constexpr (MutableList<U>) {
    return IsWalkable<std::remove_reference_t<std::ranges::range_reference_t<U>>>();
  } else {
    return false;
  }
}

}  // namespace detail

// The masking walk over one value. Records call Field for each member from their RedactFields.
class Redactor {
 public:
  explicit Redactor(std::span<const std::string> names) : names_(names) {}

  // One member of the record being walked: masked when marked, else walked.
  template <class T>
  void Field(std::string_view name, T& value, FieldOptions options = {}) {
    path_.emplace_back(std::string(options.json_key.empty() ? name : options.json_key));
    if (options.secret || IsSecretKind<std::remove_cv_t<T>>::value || Marked(name)) {
      Mask(value);
    } else {
      Walk(value);
    }
    path_.pop_back();
  }

  // Walks a value (a record's members, a reference's target, the records of a list or map).
  template <class T>
  void Walk(T& value) {
    using U = std::remove_cv_t<T>;
    if constexpr (IsSecretKind<U>::value) {
      MaskInEncoding();
    } else if constexpr (Described<U>) {
      RedactFields(*this, value);
    } else if constexpr (!detail::IsWalkable<U>()) {
      // Nothing in it can be masked.
    } else if constexpr (detail::IsOptional<U>::value || detail::IsUniquePtr<U>::value) {
      if (value) Walk(*value);
    } else if constexpr (detail::IsSharedPtr<U>::value) {
      if (value) {
        // The copy shares this target with the original record: mask a target of its own.
        auto own = std::make_shared<std::remove_const_t<typename U::element_type>>(*value);
        Walk(*own);
        value = std::move(own);
      }
    } else if constexpr (detail::IsVariant<U>::value) {
      std::visit([this](auto& alternative) { Walk(alternative); }, value);
    } else if constexpr (detail::TextKeyMap<U>) {
      for (auto& [key, element] : value) {
        path_.emplace_back(std::string(std::string_view(key)));
        Walk(element);
        path_.pop_back();
      }
    } else if constexpr (detail::MutableList<U>) {
      std::size_t index = 0;
      for (auto& element : value) {
        path_.emplace_back(index++);
        Walk(element);
        path_.pop_back();
      }
    }
  }

  // Whether the name is one of the caller's names.
  bool Marked(std::string_view name) const;

  // Writes the mask over the members that could not be masked in place, in the JSON form of the
  // walked value. A member missing from the form, or written as null, is left as it is.
  void MaskEncoded(nlohmann::json& encoded) const;

 private:
  template <class T>
  void Mask(T& value) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::string>) {
      value = kMaskText;
    } else if constexpr (detail::IsSharedPtr<U>::value) {
      if (!value) return;
      if constexpr (std::is_same_v<std::remove_const_t<typename U::element_type>, std::string>) {
        value = std::make_shared<std::string>(kMaskText);
      } else {
        MaskInEncoding();
      }
    } else if constexpr (detail::IsOptional<U>::value || detail::IsUniquePtr<U>::value) {
      if (!value) return;
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(*value)>, std::string>) {
        *value = kMaskText;
      } else {
        MaskInEncoding();
      }
    } else if constexpr (std::is_pointer_v<U>) {
      // The target belongs to someone else: mask it in the JSON form only.
      if (value) MaskInEncoding();
    } else {
      MaskInEncoding();
    }
  }

  void MaskInEncoding() { encoded_masks_.push_back(path_); }

  std::span<const std::string> names_;
  detail::Path path_;
  std::vector<detail::Path> encoded_masks_;
};

namespace detail {

template <class T>
concept PointerLike = std::is_pointer_v<T> || IsSharedPtr<T>::value || IsUniquePtr<T>::value;

}  // namespace detail

// The record (or the record a reference points to) as JSON with the named members and the secret
// ones masked; "<" error ">" when the copy or the encoding fails (a null reference included).
template <class T>
std::string printStructCommon(const T& record, std::span<const std::string> names) {
  if constexpr (detail::PointerLike<T>) {
    if (!record) return "<cannot print a null reference>";
    return printStructCommon(*record, names);
  } else {
    static_assert(std::is_copy_constructible_v<T>, "printStructCommon needs a copyable record");
    try {
      // The copy is a value copy: members are values, and the walk copies shared targets before it
      // masks them, so nothing it changes belongs to the caller.
      T copy = record;
      Redactor redactor(names);
      redactor.Walk(copy);
      // Encoded into a finished value: one under construction would leak if to_json throws.
      nlohmann::json encoded;
      nlohmann::adl_serializer<T>::to_json(encoded, copy);
      redactor.MaskEncoded(encoded);
      // Bytes that are not UTF-8 print as U+FFFD rather than failing the line.
      return encoded.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      return "<" + std::string(e.what()) + ">";
    }
  }
}

// printStructCommon without member names: only secret members are masked.
template <class T>
std::string PrintStruct(const T& record) {
  return printStructCommon(record, {});
}

// printStructCommon with the given member names, e.g. PrintStructSkipFields(config, {"Password"}).
template <class T>
std::string PrintStructSkipFields(const T& record, const std::vector<std::string>& names) {
  return printStructCommon(record, names);
}

}  // namespace zt::server::pkg::util

// Describes a record's members for the masking walk, in the record's namespace:
//   ZT_REDACT_FIELDS(LoadBalancerConfig, Name, Password, Servers)
// The JSON keys are the member names.
#define ZT_REDACT_FIELDS(Type, ...)                                                         \
  [[maybe_unused]] inline void RedactFields(::zt::server::pkg::util::Redactor& zt_redactor, \
                                            Type& zt_record) {                              \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(ZT_REDACT_FIELD_, __VA_ARGS__))                \
  }
#define ZT_REDACT_FIELD_(member) zt_redactor.Field(#member, zt_record.member);

// The JSON form of a record with its member names as keys (missing keys keep the default value
// when read) and its member table for the masking walk.
#define ZT_UTIL_RECORD(Type, ...)                                    \
  NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Type, __VA_ARGS__) \
  ZT_REDACT_FIELDS(Type, __VA_ARGS__)
