#include "platform/encoding/base64.h"

namespace zt::platform::encoding {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void AppendBase64(std::string& out, std::span<const std::uint8_t> in) {
  out.reserve(out.size() + (in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

std::string Base64Encode(std::span<const std::uint8_t> in) {
  std::string out;
  AppendBase64(out, in);
  return out;
}

Result<std::vector<std::uint8_t>> Base64Decode(std::string_view in) {
  std::string text;
  text.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') text += c;
  }
  auto bad = [&](std::size_t at) { return errors::Failf("illegal base64 data at input byte {}", at); };
  if (text.size() % 4 != 0) return bad(text.size() - text.size() % 4);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        // "xx==" or "xxx=": padding only at the end of the last quantum.
        if (k == 2 && text[i + 3] != '=') return bad(i + 2);
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return bad(i + k);
      v[k] = Base64Value(c);
      if (v[k] < 0) return bad(i + k);
    }
    std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

namespace {

// Mapped onto the standard alphabet, with '+' and '/' made invalid so that the error offsets
// stay those of the input.
std::string FromURLAlphabet(std::string_view in) {
  std::string mapped(in);
  for (char& c : mapped) {
    if (c == '+' || c == '/') {
      c = '*';
    } else if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    }
  }
  return mapped;
}

}  // namespace

Result<std::vector<std::uint8_t>> Base64URLDecode(std::string_view in) {
  return Base64Decode(FromURLAlphabet(in));
}

std::string Base64EncodeNoFill(std::span<const std::uint8_t> in) {
  std::string out = Base64Encode(in);
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

Result<std::vector<std::uint8_t>> Base64DecodeNoFill(std::string_view in) {
  // Completed to whole groups and read by the filled decoder, with the offsets kept: a '=' of the
  // input is refused before, and a single left-over character cannot be completed.
  std::size_t n = 0;
  for (char c : in) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') return errors::Failf("illegal base64 data at input byte {}", n);
    ++n;
  }
  if (n % 4 == 1) return errors::Failf("illegal base64 data at input byte {}", n - 1);
  std::string filled(in);
  if (n % 4 != 0) filled.append(4 - n % 4, '=');
  return Base64Decode(filled);
}

Result<std::vector<std::uint8_t>> Base64URLDecodeNoFill(std::string_view in) {
  return Base64DecodeNoFill(FromURLAlphabet(in));
}

}  // namespace zt::platform::encoding
