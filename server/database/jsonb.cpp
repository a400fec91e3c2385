#include "server/database/jsonb.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/fmt/gofmt.h"
#include "platform/json/reader.h"
#include "platform/strings/strings.h"

namespace zt::server::database {

namespace errors = ::zt::platform::errors;

namespace {

namespace gofmt = ::zt::platform::gofmt;

// JSON's white space (no vertical tab or form feed).
constexpr std::string_view kJSONSpace = " \t\n\r";

// Go's time.Time text in UTC: "2024-05-01 10:00:00.5 +0000 UTC" (fraction without trailing zeros).
std::string TimeText(pg::SysTime t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  auto day = floor<days>(ns);
  year_month_day ymd{sys_days(day)};
  auto rest = ns - day;
  auto h = duration_cast<hours>(rest);
  auto m = duration_cast<minutes>(rest - h);
  auto s = duration_cast<seconds>(rest - h - m);
  auto frac = (rest - h - m - s).count();
  std::string out = ::fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  h.count(), m.count(), s.count());
  if (frac > 0) {
    std::string f = ::fmt::format("{:09}", frac);
    while (f.back() == '0')
      f.pop_back();
    out += "." + f;
  }
  out += " +0000 UTC";
  return out;
}

}  // namespace

std::string DbValueText(const DbValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, pg::Bytes>) {
          return std::string(v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, pg::SysTime>) {
          return TimeText(v);
        } else {
          return gofmt::V(v);
        }
      },
      value);
}

pg::Param Jsonb::Value() const {
  if (raw_.empty()) return pg::Param();
  return pg::Param::Jsonb(raw_);
}

Status Jsonb::Scan(const DbValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) {
    raw_.clear();
    return {};
  }
  const auto* bytes = std::get_if<pg::Bytes>(&value);
  if (bytes == nullptr)
    return errors::Fail(errors::New("Failed to unmarshal JSONB value:" + DbValueText(value)));
  return UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Status Jsonb::Scan(const pg::Row& row, pg::Col col) {
  if (row.IsNull(col)) return Scan(DbValue(nullptr));
  ZT_TRY(pg::Bytes bytes, row.GetBytes(col));
  return Scan(DbValue(std::move(bytes)));
}

std::string Jsonb::MarshalJSON() const {
  return raw_.empty() ? std::string("null") : raw_;
}

Status Jsonb::UnmarshalJSON(std::string_view data) {
  ZT_TRY(auto parsed, platform::json::Parse(data));
  (void)parsed;
  raw_ = std::string(platform::strings::Trim(data, kJSONSpace));
  return {};
}

std::string_view Jsonb::GormDBDataType(std::string_view dialect) {
  if (dialect == "postgres") return kJsonbColumnType;
  if (dialect == "sqlite") return "JSON";
  return {};
}

}  // namespace zt::server::database
