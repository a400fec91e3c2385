#include "platform/fmt/gofmt.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace zt::platform::gofmt::detail {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

void PadWith(std::string_view text, const Spec& s, std::string& out, char fill) {
  size_t n = RuneCount(text);
  size_t pad = s.width > 0 && static_cast<size_t>(s.width) > n ? static_cast<size_t>(s.width) - n : 0;
  if (s.minus) {
    out.append(text);
    out.append(pad, ' ');
  } else {
    out.append(pad, fill);
    out.append(text);
  }
}

// The first prec runes of text when a precision is given.
std::string_view Truncate(std::string_view text, const Spec& s) {
  if (s.prec < 0) return text;
  size_t at = 0;
  for (int n = 0; n < s.prec && at < text.size(); ++n) {
    at += static_cast<unsigned char>(text[at]) < 0x80
              ? 1
              : static_cast<size_t>(DecodeRune(text.substr(at)).width);
  }
  return text.substr(0, at);
}

void FormatHexText(std::string_view text, const Spec& s, const char* digits, std::string& out) {
  size_t length = text.size();
  if (s.prec >= 0 && static_cast<size_t>(s.prec) < length) length = static_cast<size_t>(s.prec);
  if (length == 0) {
    if (s.width > 0) out.append(static_cast<size_t>(s.width), ' ');
    return;
  }
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    if (s.space && i > 0) hex += ' ';
    if (s.sharp && (s.space || i == 0)) {
      hex += '0';
      hex += digits[16];
    }
    auto c = static_cast<unsigned char>(text[i]);
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  PadWith(hex, s, out, ' ');
}

void FormatUnicode(unsigned long long u, const Spec& s, std::string& out) {
  int prec = s.prec > 4 ? s.prec : 4;
  std::string quoted;  // %#U adds the character: "U+4E16 '世'"
  if (s.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    quoted = " '";
    AppendRune(quoted, static_cast<char32_t>(u));
    quoted += '\'';
  }
  std::string hex;
  do {
    hex.insert(hex.begin(), kUpperDigits[u & 0xF]);
    u >>= 4;
  } while (u > 0);
  std::string text = "U+";
  if (static_cast<int>(hex.size()) < prec) text.append(static_cast<size_t>(prec) - hex.size(), '0');
  text += hex;
  text += quoted;
  PadWith(text, s, out, ' ');
}

char32_t RuneOf(unsigned long long bits) {
  return bits > kMaxRune ? kRuneError : static_cast<char32_t>(bits);
}

// A finite non-negative value as decimal digits: value = 0.<digits> * 10^dp, trailing zeros
// removed (no digits for zero).
struct Decimal {
  std::string digits;
  int dp = 0;
};

// sig < 0: the shortest digits that read back as the same value; otherwise rounded to sig
// significant digits.
Decimal ToDecimal(double v, int bits, int sig) {
  std::string buf(static_cast<size_t>(sig < 0 ? 64 : sig + 32), '\0');
  std::to_chars_result r;
  if (sig < 0) {
    r = bits == 32 ? std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<float>(v),
                                   std::chars_format::scientific)
                   : std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, sig - 1);
  }
  std::string_view text(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  size_t e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (!d.digits.empty() && d.digits.back() == '0')
    d.digits.pop_back();
  d.dp = d.digits.empty() ? 0 : exp + 1;
  return d;
}

void AppendE(const Decimal& d, int prec, char e, std::string& out) {
  out += d.digits.empty() ? '0' : d.digits[0];
  if (prec > 0) {
    out += '.';
    int n = static_cast<int>(d.digits.size());
    int i = 1;
    int m = std::min(n, prec + 1);
    if (i < m) {
      out.append(d.digits, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; ++i)
      out += '0';
  }
  out += e;
  int exp = d.digits.empty() ? 0 : d.dp - 1;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp >= 100) out += static_cast<char>('0' + exp / 100);
  out += static_cast<char>('0' + exp / 10 % 10);
  out += static_cast<char>('0' + exp % 10);
}

void AppendF(const Decimal& d, int prec, std::string& out) {
  int n = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    int m = std::min(n, d.dp);
    out.append(d.digits, 0, static_cast<size_t>(m));
    out.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = d.dp + i - 1;
      out += j >= 0 && j < n ? d.digits[static_cast<size_t>(j)] : '0';
    }
  }
}

// strconv.FormatFloat's %g: %e for large and small exponents, %f otherwise.
void AppendG(double v, int bits, int prec, bool upper, std::string& out) {
  bool shortest = prec < 0;
  if (prec == 0) prec = 1;
  Decimal d = ToDecimal(v, bits, shortest ? -1 : prec);
  int nd = static_cast<int>(d.digits.size());
  if (shortest) prec = nd;
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  if (shortest) eprec = 6;  // %e from an exponent of 6 on, as %v prints 1e+06
  int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    if (prec > nd) prec = nd;
    AppendE(d, prec - 1, upper ? 'E' : 'e', out);
    return;
  }
  if (prec > d.dp) prec = nd;
  AppendF(d, std::max(prec - d.dp, 0), out);
}

}  // namespace

void Pad(std::string_view text, const Spec& s, std::string& out) {
  PadWith(text, s, out, ' ');
}

bool FormatBool(bool v, const Spec& s, std::string& out) {
  if (s.verb != 'v' && s.verb != 't') return false;
  Pad(v ? "true" : "false", s, out);
  return true;
}

bool FormatInteger(unsigned long long bits, bool is_signed, const Spec& s, std::string& out) {
  int base = 10;
  const char* digits = kLowerDigits;
  switch (s.verb) {
    case 'v':
    case 'd':
      break;
    case 'b':
      base = 2;
      break;
    case 'o':
    case 'O':
      base = 8;
      break;
    case 'x':
      base = 16;
      break;
    case 'X':
      base = 16;
      digits = kUpperDigits;
      break;
    case 'c': {
      std::string text;
      AppendRune(text, RuneOf(bits));
      Pad(text, s, out);
      return true;
    }
    case 'q':
      Pad(s.plus ? QuoteRuneToASCII(RuneOf(bits)) : QuoteRune(RuneOf(bits)), s, out);
      return true;
    case 'U':
      FormatUnicode(bits, s, out);
      return true;
    default:
      return false;
  }

  bool negative = is_signed && static_cast<long long>(bits) < 0;
  unsigned long long u = negative ? 0 - bits : bits;
  // Leading zeros come from a precision (%.3d) or from the 0 flag (%03d); with both, the
  // precision wins and the padding is spaces.
  int prec = 0;
  if (s.prec >= 0) {
    prec = s.prec;
    if (prec == 0 && u == 0) {
      if (s.width > 0) out.append(static_cast<size_t>(s.width), ' ');
      return true;
    }
  } else if (s.zero && !s.minus && s.width > 0) {
    prec = s.width;
    if (negative || s.plus || s.space) --prec;
  }
  std::string num;
  do {
    num += digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u > 0);
  while (static_cast<int>(num.size()) < prec)
    num += '0';
  if (s.sharp) {
    if (base == 2) {
      num += "b0";
    } else if (base == 8) {
      if (num.back() != '0') num += '0';
    } else if (base == 16) {
      num += digits[16];
      num += '0';
    }
  }
  if (s.verb == 'O') num += "o0";
  if (negative) {
    num += '-';
  } else if (s.plus) {
    num += '+';
  } else if (s.space) {
    num += ' ';
  }
  std::reverse(num.begin(), num.end());
  Pad(num, s, out);
  return true;
}

bool FormatFloat(double v, int bits, const Spec& s, std::string& out) {
  int prec = -1;
  switch (s.verb) {
    case 'v':
    case 'g':
    case 'G':
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
      prec = 6;
      break;
    default:
      return false;
  }
  if (s.prec >= 0) prec = s.prec;

  // num starts with its sign, '+' or '-'.
  std::string num;
  if (std::isnan(v)) {
    num = "+NaN";
  } else if (std::isinf(v)) {
    num = v > 0 ? "+Inf" : "-Inf";
  } else {
    num += std::signbit(v) ? '-' : '+';
    double a = std::fabs(v);
    if (s.verb == 'v' || s.verb == 'g' || s.verb == 'G') {
      AppendG(a, bits, prec, s.verb == 'G', num);
    } else {
      std::string buf(static_cast<size_t>(prec) + 340, '\0');
      auto fmt = s.verb == 'e' || s.verb == 'E' ? std::chars_format::scientific : std::chars_format::fixed;
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, fmt, prec);
      buf.resize(static_cast<size_t>(r.ptr - buf.data()));
      if (s.verb == 'E') std::replace(buf.begin(), buf.end(), 'e', 'E');
      num += buf;
    }
  }
  if (s.space && num[0] == '+' && !s.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Not a number to pad with zeros; NaN keeps a sign only when asked for.
    if (num[1] == 'N' && !s.space && !s.plus) num.erase(0, 1);
    Pad(num, s, out);
    return true;
  }
  if (s.plus || num[0] != '+') {
    if (s.zero && !s.minus && s.width > static_cast<int>(num.size())) {
      out += num[0];
      out.append(static_cast<size_t>(s.width) - num.size(), '0');
      out.append(num, 1);
      return true;
    }
    Pad(num, s, out);
    return true;
  }
  PadWith(std::string_view(num).substr(1), s, out, s.zero && !s.minus ? '0' : ' ');
  return true;
}

bool FormatString(std::string_view v, const Spec& s, std::string& out) {
  switch (s.verb) {
    case 'v':
    case 's':
      Pad(Truncate(v, s), s, out);
      return true;
    case 'q': {
      std::string_view t = Truncate(v, s);
      if (s.sharp && CanBackquote(t)) {
        Pad("`" + std::string(t) + "`", s, out);
      } else {
        Pad(s.plus ? QuoteToASCII(t) : Quote(t), s, out);
      }
      return true;
    }
    case 'x':
      FormatHexText(v, s, kLowerDigits, out);
      return true;
    case 'X':
      FormatHexText(v, s, kUpperDigits, out);
      return true;
    default:
      return false;
  }
}

void FormatNil(const Spec& s, std::string& out) {
  if (s.verb == 'v') {
    Pad("<nil>", s, out);
    return;
  }
  out += "%!";
  AppendRune(out, s.verb);
  out += "(<nil>)";
}

void WriteBadVerb(const Spec& s, std::string_view type, std::string_view value, std::string& out) {
  out += "%!";
  AppendRune(out, s.verb);
  out += '(';
  out += type;
  out += '=';
  out += value;
  out += ')';
}

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

namespace {

struct Num {
  int value = 0;
  bool present = false;
};

bool TooLarge(long long x) {
  return x > 1000000 || x < -1000000;
}

// Digits of format in [i, end); on absurd lengths reports none and moves i to end.
Num ParseNum(std::string_view format, size_t& i, size_t end) {
  Num n;
  if (i >= end) return n;
  for (; i < end && format[i] >= '0' && format[i] <= '9'; ++i) {
    if (TooLarge(n.value)) {
      i = end;
      return Num{};
    }
    n.value = n.value * 10 + (format[i] - '0');
    n.present = true;
  }
  return n;
}

class Printer {
 public:
  Printer(std::string_view format, std::span<const Arg> args) : format_(format), args_(args) {}

  std::string Run() {
    const size_t end = format_.size();
    size_t i = 0;
    while (i < end) {
      good_arg_num_ = true;
      size_t last = i;
      while (i < end && format_[i] != '%')
        ++i;
      out_.append(format_.substr(last, i - last));
      if (i >= end) break;
      ++i;

      Spec s;
      for (; i < end; ++i) {
        char c = format_[i];
        if (c == '#') {
          s.sharp = true;
        } else if (c == '0') {
          s.zero = !s.minus;  // zero padding only to the left
        } else if (c == '+') {
          s.plus = true;
        } else if (c == '-') {
          s.minus = true;
          s.zero = false;
        } else if (c == ' ') {
          s.space = true;
        } else {
          break;
        }
      }

      ArgNumber(i);
      if (i < end && format_[i] == '*') {
        ++i;
        long long w = 0;
        if (!IntFromArg(w)) {
          out_ += "%!(BADWIDTH)";
        } else {
          if (w < 0) {
            w = -w;
            s.minus = true;
            s.zero = false;
          }
          s.width = static_cast<int>(w);
        }
        after_index_ = false;
      } else {
        Num w = ParseNum(format_, i, end);
        if (w.present) s.width = w.value;
        if (after_index_ && w.present) good_arg_num_ = false;  // "%[3]2d"
      }

      if (i + 1 < end && format_[i] == '.') {
        ++i;
        if (after_index_) good_arg_num_ = false;  // "%[3].2d"
        ArgNumber(i);
        if (i < end && format_[i] == '*') {
          ++i;
          long long p = 0;
          if (!IntFromArg(p) || p < 0) {
            out_ += "%!(BADPREC)";
          } else {
            s.prec = static_cast<int>(p);
          }
          after_index_ = false;
        } else {
          Num p = ParseNum(format_, i, end);
          s.prec = p.present ? p.value : 0;
        }
      }

      if (!after_index_) ArgNumber(i);
      if (i >= end) {
        out_ += "%!(NOVERB)";
        break;
      }
      DecodedRune verb = DecodeRune(format_.substr(i));
      i += static_cast<size_t>(verb.width);
      s.verb = verb.rune;

      if (verb.rune == '%') {
        out_ += '%';  // takes no argument; width and precision do not apply
      } else if (!good_arg_num_) {
        BadArg(verb.rune, "BADINDEX");
      } else if (arg_num_ >= args_.size()) {
        BadArg(verb.rune, "MISSING");
      } else {
        if (verb.rune == 'v') {
          // %+v and %#v ask for field names and Go syntax, which these values do not have.
          s.plus = false;
          s.sharp = false;
        }
        const Arg& a = args_[arg_num_++];
        a.format(a.value, s, out_);
      }
    }

    if (!reordered_ && arg_num_ < args_.size()) {
      out_ += "%!(EXTRA ";
      for (size_t k = arg_num_; k < args_.size(); ++k) {
        if (k > arg_num_) out_ += ", ";
        const Arg& a = args_[k];
        if (a.is_nil) {
          out_ += "<nil>";
        } else {
          out_ += a.type_name();
          out_ += '=';
          a.format(a.value, Spec{}, out_);
        }
      }
      out_ += ')';
    }
    return std::move(out_);
  }

 private:
  void BadArg(char32_t verb, std::string_view what) {
    out_ += "%!";
    AppendRune(out_, verb);
    out_ += '(';
    out_ += what;
    out_ += ')';
  }

  // The argument of a `*` width or precision.
  bool IntFromArg(long long& n) {
    if (arg_num_ >= args_.size()) return false;
    const Arg& a = args_[arg_num_++];
    if (!a.as_int(a.value, n) || TooLarge(n)) {
      n = 0;
      return false;
    }
    return true;
  }

  // An explicit argument index "[n]" at i, one-based.
  void ArgNumber(size_t& i) {
    after_index_ = false;
    if (i >= format_.size() || format_[i] != '[') return;
    reordered_ = true;
    std::string_view f = format_.substr(i);
    size_t wid = 1;
    bool ok = false;
    int index = 0;
    if (f.size() >= 3) {
      for (size_t k = 1; k < f.size(); ++k) {
        if (f[k] == ']') {
          size_t at = 1;
          Num n = ParseNum(f, at, k);
          wid = k + 1;
          if (n.present && at == k) {
            ok = true;
            index = n.value - 1;
          }
          break;
        }
      }
    }
    i += wid;
    if (ok && index >= 0 && static_cast<size_t>(index) < args_.size()) {
      arg_num_ = static_cast<size_t>(index);
      after_index_ = true;
      return;
    }
    good_arg_num_ = false;
    after_index_ = ok;
  }

  std::string_view format_;
  std::span<const Arg> args_;
  std::string out_;
  size_t arg_num_ = 0;
  bool after_index_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;
};

}  // namespace

std::string SprintfArgs(std::string_view format, std::span<const Arg> args) {
  return Printer(format, args).Run();
}

}  // namespace zt::platform::gofmt::detail
