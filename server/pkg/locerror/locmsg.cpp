#include "server/pkg/locerror/locmsg.h"

#include <fmt/format.h>

#include "server/pkg/util/locale.h"

namespace zt::server::pkg::locerror {
namespace {

ArgMap NumberedArgs(const std::vector<std::string>& args) {
  ArgMap map;
  for (std::size_t i = 0; i < args.size(); ++i)
    map.emplace(std::to_string(i), args[i]);
  return map;
}

ArgMap FallbackArgs(std::string_view msg_id, const std::vector<std::string>& args) {
  return ArgMap{{"0", std::string(msg_id)}, {"1", ::fmt::format("{}", ::fmt::join(args, ", "))}};
}

const std::string* Lookup(const MsgCatalog& catalog, std::string_view locale, std::string_view msg_id) {
  auto messages = catalog.find(locale);
  if (messages == catalog.end()) return nullptr;
  auto text = messages->second.find(msg_id);
  return text == messages->second.end() ? nullptr : &text->second;
}

struct English {
  std::string id;
  std::string text;
};

// Step one of every message: the English id and text, or those of the fallback message.
English EnglishMessage(const MsgCatalog& catalog, std::string_view msg_id,
                       const std::vector<std::string>& args, const ArgMap& numbered) {
  if (const std::string* text = Lookup(catalog, "en", msg_id)) {
    return {std::string(msg_id), tprintf(*text, numbered)};
  }
  const std::string* fallback = Lookup(catalog, "en", kUnknownLocErrorID);
  return {std::string(kUnknownLocErrorID), fallback ? tprintf(*fallback, FallbackArgs(msg_id, args)) : ""};
}

}  // namespace

namespace detail {

std::string UnsignedLiteral(unsigned long long v) {
  return ::fmt::format("0x{:x}", v);
}

}  // namespace detail

std::string tprintf(std::string_view format, const ArgMap& args) {
  std::string out;
  out.reserve(format.size());
  std::size_t i = 0;
  while (i < format.size()) {
    auto open = format.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(format.substr(i, open - i));
    auto close = format.find('}', open + 1);
    if (close == std::string_view::npos) {
      i = open;
      break;
    }
    auto key = format.substr(open + 1, close - open - 1);
    auto it = args.find(key);
    if (it != args.end()) {
      out.append(it->second);
      i = close + 1;
    } else {
      // Not a placeholder of ours: keep the "{" and look for the next one after it ("{{0}" fills
      // the inner "{0}").
      out.push_back('{');
      i = open + 1;
    }
  }
  out.append(format.substr(i));
  return out;
}

LocalizableMessage createSingleLocMsg(std::string_view locale, const MsgCatalog& catalog,
                                      std::string_view msg_id, std::vector<std::string> args) {
  ArgMap numbered = NumberedArgs(args);
  English english = EnglishMessage(catalog, msg_id, args, numbered);
  LocalizableMessage msg;
  msg.Id = std::move(english.id);
  msg.DefaultMessage = std::move(english.text);
  if (!locale.empty()) {
    if (const std::string* text = Lookup(catalog, locale, msg_id)) {
      msg.Localized = tprintf(*text, numbered);
    } else if (const std::string* fallback = Lookup(catalog, locale, kUnknownLocErrorID)) {
      msg.Localized = tprintf(*fallback, FallbackArgs(msg_id, args));
    }
  }
  msg.Args = std::move(args);
  return msg;
}

LocalizableMessage CreateSingleLocMsgCtxArgs(const Context& ctx, const MsgCatalog& catalog,
                                             std::string_view msg_id, std::vector<std::string> args) {
  return createSingleLocMsg(util::Locale(ctx), catalog, msg_id, std::move(args));
}

TaskLocMsg CreateTaskLocMsgArgs(const MsgCatalog& catalog, std::string_view msg_id,
                                std::vector<std::string> args) {
  ArgMap numbered = NumberedArgs(args);
  English english = EnglishMessage(catalog, msg_id, args, numbered);
  TaskLocMsg msg;
  msg.Id = std::move(english.id);
  msg.Message = std::move(english.text);
  for (std::size_t i = 0; i < args.size(); ++i)
    msg.Args.push_back(KeyAnyValue{std::to_string(i), std::move(args[i])});
  return msg;
}

}  // namespace zt::server::pkg::locerror
