// The standard records of the Rellum protocol, in their native form.
//
// They live here, beside their descriptors and binding types (std_types.h), so that the framework
// can convert them without depending on the standard library package; rellumlib/rellum/std/std.h
// makes the same types visible under zt::rellumlib::rellum::std_.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/timex/rfc3339.h"

namespace zt::rellumrt::bindings {

// Wire identifiers of the records.
inline constexpr const char* kDynamicIDName = "example.brannix.rellum.std.dynamic_ID";
inline constexpr const char* kLocalizableMessageName = "example.brannix.rellum.std.localizable_message";
inline constexpr const char* kLocalizationParamName = "example.brannix.rellum.std.localization_param";
inline constexpr const char* kNestedLocalizableMessageName =
    "example.brannix.rellum.std.nested_localizable_message";
inline constexpr const char* kLocalizationParamDateTimeFormatEnumName =
    "example.brannix.rellum.std.localization_param.date_time_format";

// A resource identifier with its resource type.
struct DynamicID {
  std::string Type_;
  std::string Id;

  bool operator==(const DynamicID&) const = default;
};

// How a date-time parameter is shown: "SHORT_DATE", "MED_TIME", "FULL_DATE_TIME", ...
using LocalizationParamDateTimeFormatEnum = std::string;

inline constexpr const char* kLocalizationParamDateTimeFormatValues[] = {
    "SHORT_DATE", "SHORT_TIME", "SHORT_DATE_TIME", "MED_DATE",  "MED_TIME",  "MED_DATE_TIME",
    "LONG_DATE",  "LONG_TIME",  "LONG_DATE_TIME",  "FULL_DATE", "FULL_TIME", "FULL_DATE_TIME"};

struct NestedLocalizableMessage;

// A typed message parameter; every member is optional.
struct LocalizationParam {
  std::optional<std::string> S;
  std::optional<platform::timex::ZonedTime> Dt;  // in UTC (offset 0), like the runtime's date-times
  std::optional<std::int64_t> I;
  std::optional<double> D;
  // A message used as the parameter's value (a reference: the record nests itself).
  std::shared_ptr<NestedLocalizableMessage> L;
  std::optional<LocalizationParamDateTimeFormatEnum> Format;
  std::optional<std::int64_t> Precision;

  bool operator==(const LocalizationParam&) const = default;
};

// A message that can stand inside a parameter.
struct NestedLocalizableMessage {
  std::string Id;
  std::optional<std::map<std::string, LocalizationParam>> Params;

  bool operator==(const NestedLocalizableMessage&) const = default;
};

// A user-visible message: its catalog id, the English text, the arguments and, when one was
// produced, the text in the caller's language.
struct LocalizableMessage {
  std::string Id;
  std::string DefaultMessage;
  std::vector<std::string> Args;
  std::optional<std::map<std::string, LocalizationParam>> Params;
  std::optional<std::string> Localized;

  bool operator==(const LocalizableMessage&) const = default;
};

}  // namespace zt::rellumrt::bindings
