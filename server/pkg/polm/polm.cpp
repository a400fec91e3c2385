#include "server/pkg/polm/polm.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "server/crvlib/client.h"
#include "server/logger/logger.h"
#include "server/polmlib/polmlib.h"

namespace zt::server::pkg::polm {
namespace {

// The text in normalization form nfc (true) or nfd (false); on a failure of the normalizer the
// text as far as it got (the input itself when nothing came out).
icu::UnicodeString normalize(const icu::UnicodeString& s, bool nfc) {
  UErrorCode ec = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      nfc ? icu::Normalizer2::getNFCInstance(ec) : icu::Normalizer2::getNFDInstance(ec);
  if (U_FAILURE(ec) || n == nullptr) return s;
  ec = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(s, ec);
  if (U_FAILURE(ec) && out.isEmpty()) return s;
  return out;
}

bool allowed(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

std::function<Result<std::shared_ptr<polmlib::PolmClient>>(const Context& ctx)> getPolmClientFn =
    [](const Context& ctx) -> Result<std::shared_ptr<polmlib::PolmClient>> {
  auto c = crvlib::PersistentCRVClient();
  if (!c) return platform::errors::Failf("no management-server client");
  return c->GetPolmClient(ctx);
};

Result<std::string> GetStoragePolicyName(const Context& ctx, std::string_view id) {
  auto log = ::zt::server::logger::CtxLog(ctx);
  auto pc = getPolmClientFn(ctx);
  if (!pc) {
    log.Errorf("Cannot create POLM client. Check if POLM service is running, err: %v", pc.error());
    return std::unexpected(pc.error());
  }
  auto name = (*pc)->FindSPOLMPolicyName(ctx, polmlib::PolmProfileId{.UniqueId = std::string(id)});
  if (!name) {
    log.Errorf("Storage policy %s does not exists in Corvel. err: %v", id, name.error());
    return std::unexpected(name.error());
  }
  return name;
}

bool isMn(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
}

std::string ConvertStoragePolicyName(std::string_view name) {
  icu::UnicodeString decomposed = normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))), false);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (!isMn(static_cast<char32_t>(c))) kept.append(c);
  }
  icu::UnicodeString composed = normalize(kept, true);

  std::string out;
  bool inRun = false;
  for (int32_t i = 0; i < composed.length();) {
    UChar32 c = u_tolower(composed.char32At(i));
    i += U16_LENGTH(composed.char32At(i));
    if (allowed(c)) {
      out.push_back(static_cast<char>(c));
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  if (out.empty()) return out;
  if (out.front() == '-' || out.front() == '.') out.insert(out.begin(), '0');
  if (out.back() == '-' || out.back() == '.') out.push_back('0');
  return out;
}

}  // namespace zt::server::pkg::polm
