// Pull tokenizer of the SOAP codec: the caller asks the Decoder for one token at a time and gets
// start tags, end tags, character data, comments, processing instructions and directives, with
// namespace prefixes resolved and element nesting verified. Also the text escaping and CDATA
// writing of the encoder.
//
// The tokenizer reads XML 1.0 with namespaces; it does not validate and passes document type
// declarations through as raw directives.
//
//   xml::Decoder d(body);
//   for (;;) {
//     auto tok = d.Token();
//     if (!tok) return xml::IsEndOfInput(tok.error()) ? done : tok.error();
//     if (auto* se = std::get_if<xml::StartElement>(&*tok)) ...
//   }
//
// Errors: malformed input gives an error whose message is "XML syntax error on line N: <msg>" and
// whose payload is a SyntaxError (errors::As<xml::SyntaxError>). End of input between tokens with
// no element open is EndOfInput() (message "EOF"). The first error ends the decoder: every later
// call returns it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace zt::trelkit::trel25::xml {

struct TypeDescription;
class Value;

// A type-lookup function: the description of a schema type name, and whether it was found.
using TypeLookupFn = std::function<std::pair<const TypeDescription*, bool>(std::string_view name)>;

// ---- Tokens --------------------------------------------------------------------------------

// A name: Space is the namespace URI after translation, otherwise the prefix as written (or
// empty); Local is the local name.
struct Name {
  std::string Space;
  std::string Local;
  bool operator==(const Name&) const = default;
};

struct Attr {
  xml::Name Name;
  std::string Value;
  bool operator==(const Attr&) const = default;
};

// Bytes of a token that either refer to the decoder's scratch buffer (valid only until the next
// call that reads a token) or are owned (after Copy).
class Bytes {
 public:
  Bytes() = default;
  static Bytes Borrowed(std::string_view v) { return Bytes(Storage(std::in_place_index<0>, v)); }
  static Bytes Owned(std::string s) { return Bytes(Storage(std::in_place_index<1>, std::move(s))); }

  std::string_view view() const {
    return data_.index() == 0 ? std::get<0>(data_) : std::string_view(std::get<1>(data_));
  }
  bool owned() const { return data_.index() == 1; }
  Bytes Copy() const { return Owned(std::string(view())); }
  bool operator==(const Bytes& o) const { return view() == o.view(); }

 private:
  using Storage = std::variant<std::string_view, std::string>;
  explicit Bytes(Storage s) : data_(std::move(s)) {}
  Storage data_;
};

struct EndElement {
  xml::Name Name;
  EndElement Copy() const { return *this; }
  bool operator==(const EndElement&) const = default;
};

struct StartElement {
  xml::Name Name;
  std::vector<xml::Attr> Attr;  // document order; duplicates kept
  StartElement Copy() const { return *this; }
  EndElement End() const { return EndElement{Name}; }
  bool operator==(const StartElement&) const = default;
};

// Character data: text or the content of a CDATA section.
struct CharData {
  Bytes Data;
  CharData Copy() const { return CharData{Data.Copy()}; }
  bool operator==(const CharData&) const = default;
};

// The bytes between "<!--" and "-->".
struct Comment {
  Bytes Data;
  Comment Copy() const { return Comment{Data.Copy()}; }
  bool operator==(const Comment&) const = default;
};

// "<?Target Inst?>".
struct ProcInst {
  std::string Target;
  Bytes Inst;
  ProcInst Copy() const { return ProcInst{Target, Inst.Copy()}; }
  bool operator==(const ProcInst&) const = default;
};

// A markup declaration without the leading "<!" and the closing ">".
struct Directive {
  Bytes Data;
  Directive Copy() const { return Directive{Data.Copy()}; }
  bool operator==(const Directive&) const = default;
};

using Token = std::variant<StartElement, EndElement, CharData, Comment, ProcInst, Directive>;

// An independent copy of any token.
Token CopyToken(const Token& t);

// ---- Borrowed tokens -----------------------------------------------------------------------
// The same tokens without copies: every text is a view into the input (an in-memory input),
// into the decoder's scratch storage (text rebuilt from references, line ends, or a Reader's
// buffer) or into its table of namespace names. Views stay valid until the next call that reads
// a token, except namespace names after translation, which stay valid as long as the decoder.
// Token() and RawToken() are these tokens copied.

struct NameView {
  std::string_view Space;
  std::string_view Local;
  xml::Name Owned() const { return xml::Name{std::string(Space), std::string(Local)}; }
  bool operator==(const NameView&) const = default;
};

struct AttrView {
  NameView Name;
  std::string_view Value;
};

enum class TokenKind { kStartElement, kEndElement, kCharData, kComment, kProcInst, kDirective };

struct TokenView {
  TokenKind Kind = TokenKind::kCharData;
  NameView Name;                    // start and end tags
  std::span<const AttrView> Attr;   // start tags: document order, duplicates kept
  std::string_view Data;            // character data, comment, directive; instruction body
  std::string_view Target;          // processing instruction
  // The owned token.
  xml::Token Owned() const;
  // The start tag's owned form (Kind must be kStartElement).
  StartElement OwnedStart() const;
};

// ---- Errors --------------------------------------------------------------------------------

// Payload of syntax errors; the error's message is "XML syntax error on line <Line>: <Msg>".
struct SyntaxError {
  std::string Msg;
  int64_t Line = 0;
};

// End of input (message "EOF"); compare with errors::Is or IsEndOfInput.
using platform::io::EndOfInput;
using platform::io::IsEndOfInput;
// "xml: cannot use RawToken from UnmarshalXML method".
const Error& ErrRawToken();

// Payload of the record decoder's element-name errors ("expected element type <a> but have <b>");
// the error's message is Msg itself.
struct UnmarshalError {
  std::string Msg;
};

// ---- Byte sources --------------------------------------------------------------------------

// A source of input bytes (EndOfInput() marks its end).
using Reader = platform::io::Reader;
using ReadResult = platform::io::ReadResult;

// A source that delivers single bytes itself; the decoder uses it without extra buffering.
class ByteReader : public Reader {
 public:
  // The next byte (0-255), or -1 at end of input.
  virtual Result<int> ReadByte() = 0;
};

// The buffer size the decoder wraps around a Reader that is not a ByteReader.
inline constexpr size_t kReadBufferSize = 4096;

// ---- Tables --------------------------------------------------------------------------------

using EntityMap = std::map<std::string, std::string, std::less<>>;

// The 252 character entity references of HTML 4.01, mapped to their UTF-8 text, for a caller to
// install as Decoder::Entity.
const EntityMap& HTMLEntity();

// Whether s is an XML name (first character a letter, "_" or ":", the others name characters, by
// the character classes of XML 1.0 Appendix B).
bool IsName(std::string_view s);
// Whether r is in the XML 1.0 Char production.
bool IsInCharacterRange(char32_t r);

// The value of parameter `param` in the content of a processing instruction (param="v" or
// param='v'), or empty text.
std::string ProcInstParam(std::string_view param, std::string_view content);

// ---- Decoder -------------------------------------------------------------------------------

// Hook for input that declares an encoding other than UTF-8: given the label as declared and the
// current byte source, returns a source of UTF-8 bytes. The current source stays owned by the
// decoder and outlives the returned one.
using CharsetReaderFn =
    std::function<Result<std::unique_ptr<Reader>>(std::string_view charset, Reader& input)>;

// Default limits on outside input (0 in a field turns the limit off).
inline constexpr int kDefaultMaxDepth = 1000;
inline constexpr int64_t kDefaultMaxInputBytes = int64_t{256} << 20;  // 256 MiB

class Decoder {
 public:
  // Reads from `input`, which must outlive the decoder (no copy is made).
  explicit Decoder(std::string_view input);
  // Reads from `source`; a Reader that is not a ByteReader is wrapped in a 4096-byte buffer.
  explicit Decoder(std::unique_ptr<Reader> source);
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Settings; change them before the first read.
  bool Strict = true;                  // false: the lenient mode (no caller in this system uses it)
  std::vector<std::string> AutoClose;  // lenient mode: elements closed implicitly
  const EntityMap* Entity = nullptr;   // consulted after the five predefined entities
  CharsetReaderFn CharsetReader;
  std::string DefaultSpace;  // namespace of unprefixed elements when no default is declared
  // Limits on outside input. MaxDepth bounds the open elements that Token tracks; MaxInputBytes
  // the bytes taken from the source. Exceeding one is a syntax error ("element nesting deeper
  // than N levels", "input larger than N bytes").
  int MaxDepth = kDefaultMaxDepth;
  int64_t MaxInputBytes = kDefaultMaxInputBytes;

  // Resolves the schema type names of interface-valued elements after the primitive names (the
  // SOAP client sets it to the type registry's lookup); absent by default.
  TypeLookupFn TypeFunc;

  // ---- Record decoding (decode.cpp) ----------------------------------------------------------
  // Decodes the next element into the value that `ref` refers to; `ref` must be a present
  // reference ("non-pointer passed to Unmarshal" otherwise).
  Status Decode(Value& ref);
  // The same with `start` as the element's start tag already read (null: read up to the next
  // start tag first). Consumes exactly one element, through its end tag.
  Status DecodeElement(Value& ref, const StartElement* start);
  // Reads up to and including the end tag of the most recently read start tag.
  Status Skip();

  // The next token with namespaces translated and nesting verified.
  Result<xml::Token> Token();
  // The next token without translation, nesting check or lenient-mode closing.
  Result<xml::Token> RawToken();
  // Token and RawToken without copies (see TokenView for how long the views stay valid).
  Result<TokenView> ViewToken();
  Result<TokenView> RawViewToken();
  // ViewToken into t, for loops that read many: false on error, which LastError() then gives.
  bool NextView(TokenView& t);
  const Error& LastError() const;
  // Right after a start tag: when what follows is plain text (ASCII characters without
  // references, carriage returns and markup) and then that element's end tag, in in-memory input,
  // reads both at once, exactly as ViewToken would read them one by one, and gives the text (a
  // view into the input). Otherwise reads nothing and gives false.
  bool TextThroughEnd(std::string_view& text);
  // Input bytes consumed so far.
  int64_t InputOffset() const;
  // Current line (1-based).
  int64_t Line() const;

  // ---- Hooks of the record decoder in this package -----------------------------------------
  // Inserts an end-of-scope mark below the current element so that Token reports end of input
  // once that element is closed; PopEOF removes it when it is on top and says whether it was.
  void PushEOF();
  bool PopEOF();
  // While an own element decoder runs RawToken refuses with ErrRawToken().
  void EnterUnmarshal();
  void LeaveUnmarshal();
  // Raw capture: while started, every byte newly taken from the source is appended to
  // Captured(). StopCapture ends it and clears the buffer.
  void StartCapture();
  void StopCapture();
  bool Capturing() const;
  const std::string& Captured() const;
  // The length of Captured() without a byte read ahead and pushed back: where the bytes of the
  // next token begin in the capture.
  size_t CaptureOffset() const;
  // The first error met, if any (end of input included).
  const std::optional<Error>& Err() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
  friend struct State;
};

// Decodes one element of data (no type function) into the value that `ref` refers to.
Status Unmarshal(std::string_view data, Value& ref);

// ---- Writing -------------------------------------------------------------------------------

// A sink of output bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// Writes s escaped (& < > " ' tab, line feed, carriage return; characters outside the XML Char
// production and invalid UTF-8 become U+FFFD); returns the first write error.
Status EscapeText(Writer& w, std::string_view s);
// As EscapeText; with escape_newline false line feeds are written unchanged.
Status EscapeText(Writer& w, std::string_view s, bool escape_newline);
// The length of the leading part of s that EscapeText writes as it is (printable ASCII other
// than & < > " ').
size_t PlainPrefix(std::string_view s);
// Appends s escaped, newlines included, to out.
void AppendEscaped(std::string& out, std::string_view s, bool escape_newline = true);
// Writes s as CDATA ("]]>" inside split across two sections); empty s writes nothing.
Status EmitCDATA(Writer& w, std::string_view s);

}  // namespace zt::trelkit::trel25::xml
