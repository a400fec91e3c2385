// Wire traces of the SOAP client: a process-wide trace provider that opens named sinks, the
// masking of secrets before anything reaches a sink, and a reader that copies what it reads.
//
// No provider is installed by default: then Enabled() is false and the SOAP client writes no
// trace at all. Every sink handed out by NewFile masks secrets (passwords, session cookies,
// security tokens, and the extra element names the caller gives) before it writes to the
// provider's own sink, so a provider never sees them.
//
//   debug::SetProvider(std::make_shared<debug::FileProvider>("/tmp/trace"));
//   ... traced round trips ...
//   debug::SetProvider(nullptr);
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace zt::trelkit::trel25::debug {

// A named trace sink.
class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual Status Write(std::string_view bytes) = 0;
  // Ends the sink; later writes fail. Closing twice does nothing.
  virtual Status Close() = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // A new sink of that name ("1-client.log", "1-0001.req.xml").
  virtual Result<std::unique_ptr<WriteCloser>> NewFile(std::string_view name) = 0;
  virtual void Flush() {}
};

// Installs p as the current provider (null: none). Tracing clients made before keep the sinks
// they have; their new round trips open sinks from the provider current at that time.
void SetProvider(std::shared_ptr<Provider> p);
// Whether a provider is installed.
bool Enabled();
// How a sink of NewFile masks: the whole content at once when closed (bodies, whose secrets may
// span writes), or every write by itself as it comes (log lines).
enum class Masking { kWhole, kPerWrite };

// A sink from the current provider that masks the secrets of Scrub (with extra_elements) before
// the provider's sink gets them; an error without a provider.
Result<std::unique_ptr<WriteCloser>> NewFile(std::string_view name, std::vector<std::string> extra_elements = {},
                                             Masking masking = Masking::kWhole);
void Flush();

// Trace files in one directory, created with mode 0600 (they may still hold data of the calls).
class FileProvider final : public Provider {
 public:
  explicit FileProvider(std::string dir) : dir_(std::move(dir)) {}
  Result<std::unique_ptr<WriteCloser>> NewFile(std::string_view name) override;

 private:
  std::string dir_;
};

// Trace files kept in memory (diagnostics and tests). Safe for concurrent use.
class MemoryProvider final : public Provider {
 public:
  MemoryProvider();
  Result<std::unique_ptr<WriteCloser>> NewFile(std::string_view name) override;
  // The names of the files opened so far, in opening order.
  std::vector<std::string> Names() const;
  // The content written to the file so far ("" for an unknown name).
  std::string Content(std::string_view name) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// ---- Masking ---------------------------------------------------------------------------------

// The text that stands for a masked secret.
inline constexpr std::string_view kMask = "********";

// The text with secrets masked:
//   - the content of every XML element whose local name (any prefix) is "password" in any letter
//     case, crvSessionCookie, BinarySecurityToken or Assertion (a security token), or one of
//     extra_elements (exact local names, for instance the elements of secret record fields);
//   - in JSON, the string value of every member with one of those names.
// Text that is neither stays as it is.
std::string Scrub(std::string_view text, std::span<const std::string> extra_elements = {});

// Whether a header of that name carries a secret (cookies, credentials, session ids, tokens).
bool SecretHeader(std::string_view name);

// ---- Tee ------------------------------------------------------------------------------------

// A reader that hands on what r delivers and copies every byte read into w; a write error of w
// ends the read with that error. r and w must outlive it.
std::unique_ptr<platform::io::Reader> NewTeeReader(platform::io::Reader& r, WriteCloser& w);

}  // namespace zt::trelkit::trel25::debug
