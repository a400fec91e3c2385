// Time zones for showing points in time: UTC and fixed offsets.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::rellumrt::l10n {

class TimeZone {
 public:
  static TimeZone UTC() { return TimeZone("UTC", 0); }
  // A zone with a fixed offset east of UTC, shown with the given name.
  static TimeZone Fixed(std::string name, int offset_seconds) {
    return TimeZone(std::move(name), offset_seconds);
  }

  // The name shown in layouts ("UTC", "+05:30").
  const std::string& Name() const { return name_; }
  int OffsetSeconds() const { return offset_; }
  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  TimeZone(std::string name, int offset) : name_(std::move(name)), offset_(offset) {}
  std::string name_;
  int offset_;
};

// Reads "UTC", "GMT", "Z", "Etc/UTC", "" (UTC) and fixed offsets "+05:30", "-0800", "UTC+01:00".
// Other names fail with "unknown time zone <name>".
Result<TimeZone> LoadTimeZone(std::string_view name);

}  // namespace zt::rellumrt::l10n
