// The exact JSON writer: the bytes Go's encoding/json produces.
//
//  - object members in ascending byte order of their names (tree writers; see Writer::Key);
//  - no whitespace, or an indented form (WriteOptions::indent);
//  - doubles as the shortest text that reads back to the same double, in the ECMAScript style:
//    "2", "1.5", "0.000001", "1e-7", "1e+21", "-0"; NaN and ±Inf are refused with
//    "json: unsupported value: NaN" / "+Inf" / "-Inf";
//  - strings with \" \\ \n \r \t, other control characters as \u00XX (lowercase hex, so \b and \f
//    are \u0008 and \u000c), U+2028/U+2029 as \u2028/\u2029, each byte of invalid UTF-8 as \ufffd,
//    and <, >, & as \u003c, \u003e, \u0026 unless WriteOptions::escape_html is off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.h"
#include "platform/json/value.h"

namespace zt::platform::json {

struct WriteOptions {
  // Escape <, > and & (as Go's json.Marshal does); turn off per call for text meant for people.
  bool escape_html = true;
  // 0: compact. N > 0: every element on its own line indented by N spaces per level, and ": "
  // after member names (Go's MarshalIndent with indent of N spaces); empty containers stay {} / [].
  int indent = 0;
};

// Appends the shortest text of d that reads back to d, formatted as described above.
Status AppendDouble(std::string& out, double d);
Result<std::string> FormatDouble(double d);

// Appends s as a quoted JSON string with the escapes described above.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html = true);
std::string Quote(std::string_view s, bool escape_html = true);

// Streaming writer appending one JSON value to a string.
//
// The calls must form one well-formed value: Key before every member value, balanced Begin/End,
// one top-level value. Misuse is a programming fault and throws std::logic_error. Key writes names
// in the order given: callers writing members one by one must give them in ascending byte order
// themselves when the output must match the tree writers. Write(const Value&) and the nlohmann
// overloads do sort the members of the objects they write.
//
// Double fails on NaN and ±Inf: it writes nothing, returns the error and keeps it for Finish, so
// a caller may check each call or only Finish.
class Writer {
 public:
  explicit Writer(std::string& out, WriteOptions opts = {});

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The name of the next member of the enclosing object.
  Writer& Key(std::string_view name);

  Writer& Null();
  Writer& Bool(bool b);
  Writer& Int(std::int64_t v);
  Writer& Uint(std::uint64_t v);
  Status Double(double d);
  Writer& String(std::string_view s);
  // Already encoded JSON, written as given (e.g. a stored document); the caller vouches for it.
  Writer& Raw(std::string_view json);

  Writer& Write(const Number& n);
  Writer& Write(const Value& v);
  // nlohmann values: members sorted, integers exact, doubles as above. Fails on NaN/±Inf and on
  // binary or discarded values (then the output holds a partial value).
  Status Write(const ::nlohmann::json& j);
  Status Write(const ::nlohmann::ordered_json& j);

  // The first error of a Double or nlohmann write, if any. Throws std::logic_error when the value
  // is not complete (nothing written, or a container still open).
  Status Finish() const;

 private:
  struct Frame {
    bool object;
    bool has_items = false;
    bool after_key = false;
  };
  void BeforeValue();
  void NewLine(std::size_t depth);
  void Close(bool object);
  template <class J>
  Status WriteNlohmann(const J& j);

  std::string& out_;
  WriteOptions opts_;
  std::vector<Frame> stack_;
  bool done_ = false;
  std::optional<Error> err_;
};

// The whole tree; cannot fail, since a Value holds no NaN or infinity.
std::string Encode(const Value& v, const WriteOptions& opts = {});
Result<std::string> Encode(const ::nlohmann::json& j, const WriteOptions& opts = {});
Result<std::string> Encode(const ::nlohmann::ordered_json& j, const WriteOptions& opts = {});

}  // namespace zt::platform::json
