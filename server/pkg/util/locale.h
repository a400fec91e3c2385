// The language of user-visible messages, chosen from a caller's Accept-Language header.
//
//   ctx = util::ContextWithAcceptLanguage(ctx, "fr-CH, fr;q=0.9, en;q=0.8");
//   util::Locale(ctx);   // "fr"
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/context/context.h"

namespace zt::server::pkg::util {

// The message languages, in this order; the first is the fall-back.
inline constexpr std::array<std::string_view, 8> SupportedLocales = {"en", "de", "es",    "fr",
                                                                     "ja", "ko", "zh_CN", "zh_TW"};

// A child context holding the header text and the locale chosen for it.
Context ContextWithAcceptLanguage(const Context& ctx, std::string_view accept_language);
// The chosen locale of the context; empty when it holds none.
std::string Locale(const Context& ctx);

// The entry of SupportedLocales that best matches the header: the header's language ranges are
// taken by descending quality weight (q=0 ranges are refused) and the first range that matches a
// supported locale decides; within one range an exact tag beats the same language and script in
// another region, which beats the same language in another script. "en" when nothing matches,
// for an empty header and for one that cannot be parsed.
std::string parseLocaleFromAcceptLanguage(std::string_view accept_language);

}  // namespace zt::server::pkg::util
