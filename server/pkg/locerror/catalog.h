// The message catalog: the texts of every user-visible message, per locale, read once at start-up
// from the resource bundle installed with the service.
//
//   ZT_TRY(auto catalog, locerror::LoadMsgCatalogFromArchive(
//                            "/etc/brannix/zeltor/zeltorsvcResourceBundle.zip", "zeltorsvc", "zeltorsvc"));
//   catalog.at("en").at("corvel.zeltor.systemerror");
//
// The archive holds one properties file per supported locale, named "<folder>/<prefix>_<locale>.properties".
// A properties file is a list of "key = text" lines; lines that are empty or start with "#" are
// skipped. There are no escapes, continuation lines, ":" separators or "!" comments.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::server::pkg::locerror {

// Message id -> message text, for one locale.
using MessageMap = std::map<std::string, std::string, std::less<>>;
// Locale code -> its messages. Written once at start-up, only read afterwards.
using MsgCatalog = std::map<std::string, MessageMap, std::less<>>;

// The longest properties line read (without its line end).
inline constexpr std::size_t kMaxPropertiesLine = 64 * 1024;

// Fills the buffer with the next bytes of a stream; 0 at its end.
using ByteReader = std::function<Result<std::size_t>(std::span<char> buffer)>;

// Reads one properties file. Lines end with LF, optionally preceded by CR. A line other than an
// empty or comment line is split at its first "="; key and text lose surrounding white space and
// a later key replaces an earlier one. The first bad line ends the reading:
//   "Missing key in msg - <line>"    for an empty key,
//   "Missing value in msg - <line>"  for an empty text or a line without "=",
//   "properties line too long"       for a line longer than kMaxPropertiesLine.
Result<MessageMap> readMsgFile(const ByteReader& reader);
Result<MessageMap> readMsgFile(std::string_view contents);

// The archive entry that holds the messages of a locale: "<folder>/<prefix>_<locale>.properties".
std::string MsgFileName(std::string_view folder, std::string_view prefix, std::string_view locale);

// Loads the messages of every supported locale from the zip archive. Entries are matched by exact
// name; other entries, and a second entry of a name already read, are ignored. Fails, with no
// catalog, when the archive or an entry cannot be read, on a bad properties line, and with
// "Missing properties file for [<names>]" when entries of supported locales are missing.
Result<MsgCatalog> LoadMsgCatalogFromArchive(std::string_view archive_path, std::string_view folder,
                                             std::string_view prefix);

}  // namespace zt::server::pkg::locerror
