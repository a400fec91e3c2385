#include "platform/json/convert.h"

#include <nlohmann/json.hpp>

namespace zt::platform::json {

namespace {

template <class J>
Result<J> ToJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return J(nullptr);
    case Value::Kind::kBool:
      return J(*v.GetBool());
    case Value::Kind::kNumber: {
      const Number& n = *v.GetNumber();
      if (n.IsInteger()) {
        if (auto i = n.Int64()) return J(*i);
        if (auto u = n.Uint64()) return J(*u);
      }
      ZT_TRY(double d, n.Double());
      return J(d);
    }
    case Value::Kind::kString:
      return J(*v.GetString());
    case Value::Kind::kArray: {
      J a = J::array();
      for (const Value& e : *v.GetArray()) {
        ZT_TRY(J je, ToJson<J>(e));
        a.push_back(std::move(je));
      }
      return a;
    }
    case Value::Kind::kObject: {
      J o = J::object();
      for (const auto& [name, value] : *v.GetObject()) {
        ZT_TRY(J je, ToJson<J>(value));
        o[name] = std::move(je);
      }
      return o;
    }
  }
  return J();
}

template <class J>
Result<Value> FromJson(const J& j) {
  using Type = ::nlohmann::json::value_t;
  switch (j.type()) {
    case Type::null:
      return Value();
    case Type::boolean:
      return Value(*j.template get_ptr<const typename J::boolean_t*>());
    case Type::number_integer:
      return Value(Number::FromInt(*j.template get_ptr<const typename J::number_integer_t*>()));
    case Type::number_unsigned:
      return Value(Number::FromUint(*j.template get_ptr<const typename J::number_unsigned_t*>()));
    case Type::number_float:
      return Value::FromDouble(*j.template get_ptr<const typename J::number_float_t*>());
    case Type::string:
      return Value(*j.template get_ptr<const typename J::string_t*>());
    case Type::array: {
      Value::Array a;
      a.reserve(j.size());
      for (const J& e : j) {
        ZT_TRY(Value ve, FromJson(e));
        a.push_back(std::move(ve));
      }
      return Value(std::move(a));
    }
    case Type::object: {
      Value::Object o;
      o.reserve(j.size());
      for (const auto& [name, value] : *j.template get_ptr<const typename J::object_t*>()) {
        ZT_TRY(Value ve, FromJson(value));
        o.emplace_back(name, std::move(ve));
      }
      return Value(std::move(o));
    }
    case Type::binary:
      return errors::Fail(errors::New("json: unsupported value: binary"));
    case Type::discarded:
      break;
  }
  return errors::Fail(errors::New("json: unsupported value: discarded"));
}

}  // namespace

Result<::nlohmann::json> ToNlohmann(const Value& v) {
  return ToJson<::nlohmann::json>(v);
}
Result<::nlohmann::ordered_json> ToOrderedNlohmann(const Value& v) {
  return ToJson<::nlohmann::ordered_json>(v);
}
Result<Value> FromNlohmann(const ::nlohmann::json& j) {
  return FromJson(j);
}
Result<Value> FromNlohmann(const ::nlohmann::ordered_json& j) {
  return FromJson(j);
}

}  // namespace zt::platform::json
