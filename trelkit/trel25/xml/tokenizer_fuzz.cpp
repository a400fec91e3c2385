// libFuzzer target of the XML tokenizer: read tokens to the end of input or the first error.
//
// The first byte picks the settings (strict or lenient with auto-closed elements, the HTML
// entities, a default namespace, raw tokens); the rest is the document. Every token is copied
// and its text escaped, so that the copies and the escaper see tokenizer output too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "trelkit/trel25/xml/tokenizer.h"

namespace xml = ::zt::trelkit::trel25::xml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);

  xml::Decoder d(doc);
  d.Strict = (mode & 1) == 0;
  if (!d.Strict) d.AutoClose = {"br", "P"};
  if (mode & 2) d.Entity = &xml::HTMLEntity();
  if (mode & 4) d.DefaultSpace = "urn:default";
  d.MaxDepth = 64;
  const bool raw = (mode & 8) != 0;

  std::string sink;
  int64_t last_offset = 0;
  // Every token consumes at least one byte, except the end tag after a self-closing tag and
  // the end tags the lenient mode inserts; bound the loop generously anyway.
  for (size_t i = 0; i < 4 * size + 16; ++i) {
    auto t = raw ? d.RawToken() : d.Token();
    if (!t) {
      if (t.error().Message().empty()) std::abort();
      return 0;
    }
    if (d.InputOffset() < last_offset || d.InputOffset() > static_cast<int64_t>(doc.size())) std::abort();
    last_offset = d.InputOffset();
    xml::Token copy = xml::CopyToken(*t);
    if (const auto* c = std::get_if<xml::CharData>(&copy)) {
      if (c->Data.view() != std::get<xml::CharData>(*t).Data.view()) std::abort();
      xml::AppendEscaped(sink, c->Data.view());
    } else if (const auto* s = std::get_if<xml::StartElement>(&copy)) {
      for (const auto& a : s->Attr)
        xml::AppendEscaped(sink, a.Value, false);
    }
    sink.clear();
  }
  std::abort();  // the tokenizer did not reach the end of the input
}
