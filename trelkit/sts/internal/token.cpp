// Tokens (SAML assertions as XML text): their exclusive canonical form and their ID, read with
// libxml2 (no network, no entity expansion, no DTD loading).
#include <memory>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "trelkit/sts/internal/records.h"

namespace zt::trelkit::sts::internal {

namespace errors = platform::errors;

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

Result<DocPtr> ParseToken(std::string_view token) {
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!ctxt) return errors::Failf("sts: cannot parse the token: out of memory");
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), token.data(), static_cast<int>(token.size()), "token.xml", nullptr, kOptions));
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string msg = e != nullptr && e->message != nullptr ? e->message : "no root element";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return errors::Failf("XML syntax error on line {}: {}", e != nullptr ? e->line : 1, msg);
  }
  return doc;
}

}  // namespace

Result<std::string> CanonicalToken(std::string_view token) {
  ZT_TRY(DocPtr doc, ParseToken(token));
  xmlChar* out = nullptr;
  int n = xmlC14NDocDumpMemory(doc.get(), nullptr, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &out);
  if (n < 0 || out == nullptr) return errors::Failf("sts: cannot canonicalise the token");
  std::string text(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  xmlFree(out);
  return text;
}

Result<std::string> TokenID(std::string_view token) {
  ZT_TRY(DocPtr doc, ParseToken(token));
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlChar* id = xmlGetNoNsProp(root, reinterpret_cast<const xmlChar*>("ID"));
  if (id == nullptr) return std::string();
  std::string s(reinterpret_cast<const char*>(id));
  xmlFree(id);
  return s;
}

}  // namespace zt::trelkit::sts::internal
