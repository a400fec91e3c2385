#include "server/pkg/locerror/catalog.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fmt/gofmt.h"
#include "platform/strings/strings.h"
#include "server/pkg/util/locale.h"

namespace zt::server::pkg::locerror {
namespace {

namespace errors = platform::errors;
namespace strings = platform::strings;

// Adds one line (without its line end) to the map.
Status ParseLine(std::string_view line, MessageMap& messages) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  auto eq = line.find('=');
  if (eq == std::string_view::npos) {
    return errors::Fail(errors::New(::fmt::format("Missing value in msg - {}", line)));
  }
  std::string_view key = strings::TrimSpace(line.substr(0, eq));
  std::string_view text = strings::TrimSpace(line.substr(eq + 1));
  if (key.empty()) return errors::Fail(errors::New(::fmt::format("Missing key in msg - {}", line)));
  if (text.empty()) return errors::Fail(errors::New(::fmt::format("Missing value in msg - {}", line)));
  messages.insert_or_assign(std::string(key), std::string(text));
  return {};
}

Error LineTooLong() {
  return errors::New("properties line too long");
}

std::string ZipErrorText(zip_error_t* error) {
  return zip_error_strerror(error);
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }  // read only: nothing to write back
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

Result<MessageMap> readMsgFile(const ByteReader& reader) {
  MessageMap messages;
  std::string pending;  // the line read so far
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    ZT_TRY(std::size_t n, reader(buffer));
    if (n == 0) break;
    std::string_view chunk(buffer.data(), n);
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        // One more byte than the limit may be a CR that belongs to the line end.
        if (pending.size() > kMaxPropertiesLine + 1) return errors::Fail(LineTooLong());
        break;
      }
      pending.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      std::string_view line = pending;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxPropertiesLine) return errors::Fail(LineTooLong());
      ZT_CHECK(ParseLine(line, messages));
      pending.clear();
    }
  }
  if (!pending.empty()) {
    std::string_view line = pending;
    if (line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxPropertiesLine) return errors::Fail(LineTooLong());
    ZT_CHECK(ParseLine(line, messages));
  }
  return messages;
}

Result<MessageMap> readMsgFile(std::string_view contents) {
  return readMsgFile([&contents](std::span<char> buffer) -> Result<std::size_t> {
    std::size_t n = std::min(buffer.size(), contents.size());
    std::memcpy(buffer.data(), contents.data(), n);
    contents.remove_prefix(n);
    return n;
  });
}

std::string MsgFileName(std::string_view folder, std::string_view prefix, std::string_view locale) {
  return ::fmt::format("{}/{}_{}.properties", folder, prefix, locale);
}

Result<MsgCatalog> LoadMsgCatalogFromArchive(std::string_view archive_path, std::string_view folder,
                                             std::string_view prefix) {
  std::map<std::string, std::string, std::less<>> expected;  // entry name -> locale
  for (std::string_view locale : util::SupportedLocales) {
    expected.emplace(MsgFileName(folder, prefix, locale), std::string(locale));
  }

  std::string path(archive_path);
  int open_error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = ::fmt::format("open {}: {}", path, ZipErrorText(&error));
    zip_error_fini(&error);
    return errors::Fail(errors::New(std::move(text)));
  }

  MsgCatalog catalog;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) continue;
    auto it = expected.find(std::string_view(raw_name));
    if (it == expected.end()) continue;
    std::unique_ptr<zip_file_t, EntryCloser> entry(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry) {
      return errors::Fail(
          errors::New(::fmt::format("open {}: {}", it->first, ZipErrorText(zip_get_error(archive.get())))));
    }
    zip_file_t* file = entry.get();
    auto messages = readMsgFile([file, &it](std::span<char> buffer) -> Result<std::size_t> {
      zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) {
        return errors::Fail(
            errors::New(::fmt::format("read {}: {}", it->first, ZipErrorText(zip_file_get_error(file)))));
      }
      return static_cast<std::size_t>(n);
    });
    if (!messages) return errors::Fail(std::move(messages).error());
    catalog.insert_or_assign(it->second, std::move(*messages));
    expected.erase(it);
  }

  if (!expected.empty()) {
    std::vector<std::string> missing;
    for (auto& [name, locale] : expected)
      missing.push_back(name);
    return errors::Fail(errors::New(platform::gofmt::Sprintf("Missing properties file for %v", missing)));
  }
  return catalog;
}

}  // namespace zt::server::pkg::locerror
