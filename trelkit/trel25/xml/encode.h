// The encoder of the SOAP codec: writes generic values (records, lists, references, interface
// values, primitives) as XML driven by the records' field descriptions, with the XML Schema
// instance type attribute on elements of "typeattr" fields.
//
// Lists are written item by item, one element per item and no wrapper. "omitempty" leaves out an
// empty value, an empty list included, but never an item of a list: the record notation of the
// management API counts positions, so ["a", "", "c"] writes three elements. Absent references and
// interface values holding nothing write nothing, wherever they are.
//
//   ZT_TRY(std::string body, xml::Marshal(value));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/tokenizer.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::xml {

// Payload of "xml: unsupported type: <display>" (errors::As<UnsupportedTypeError>).
struct UnsupportedTypeError {
  const TypeDescription* Type = nullptr;
};

class Encoder {
 public:
  // Writes through a 4096-byte buffer into sink, which must outlive the encoder.
  explicit Encoder(Writer& sink);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Line prefix and indentation per level; both empty (the default): no line breaks.
  void Indent(std::string_view prefix, std::string_view indent);
  // Writes v as one or more elements, then flushes (not on error).
  Status Encode(const Value& v);
  // The same with start as the template of the outermost element, then flushes.
  Status EncodeElement(const Value& v, const StartElement& start);
  // Writes one token; never flushes.
  Status EncodeToken(const Token& t);
  // Flushes the buffer into the sink.
  Status Flush();

  struct Printer;

 private:
  std::unique_ptr<Printer> p_;
};

// The whole encoding of v (empty for no value).
Result<std::string> Marshal(const Value& v);

// A sink that appends to a string.
class StringWriter : public Writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  Status Write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

}  // namespace zt::trelkit::trel25::xml
