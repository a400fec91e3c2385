#include "trelkit/trel25/xml/tokenizer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <type_traits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "platform/fmt/quote.h"
#include "platform/strings/strings.h"
#include "trelkit/trel25/xml/textcmp.h"

namespace zt::trelkit::trel25::xml {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace strings = ::zt::platform::strings;

namespace {

struct CharRange {
  char32_t lo;
  char32_t hi;
};
struct EntityEntry {
  const char* name;
  const char* text;
};

// XML 1.0 Appendix B: kFirst holds Letter, "_" and ":"; kSecond Digit, ".", "-", CombiningChar
// and Extender. Adjacent ranges are merged; both are sorted.
constexpr CharRange kFirst[] = {
    {0x003A, 0x003A}, {0x0041, 0x005A}, {0x005F, 0x005F}, {0x0061, 0x007A}, {0x00C0, 0x00D6},
    {0x00D8, 0x00F6}, {0x00F8, 0x0131}, {0x0134, 0x013E}, {0x0141, 0x0148}, {0x014A, 0x017E},
    {0x0180, 0x01C3}, {0x01CD, 0x01F0}, {0x01F4, 0x01F5}, {0x01FA, 0x0217}, {0x0250, 0x02A8},
    {0x02BB, 0x02C1}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE},
    {0x03E0, 0x03E0}, {0x03E2, 0x03F3}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C},
    {0x045E, 0x0481}, {0x0490, 0x04C4}, {0x04C7, 0x04C8}, {0x04CB, 0x04CC}, {0x04D0, 0x04EB},
    {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x0531, 0x0556}, {0x0559, 0x0559}, {0x0561, 0x0586},
    {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0641, 0x064A}, {0x0671, 0x06B7},
    {0x06BA, 0x06BE}, {0x06C0, 0x06CE}, {0x06D0, 0x06D3}, {0x06D5, 0x06D5}, {0x06E5, 0x06E6},
    {0x0905, 0x0939}, {0x093D, 0x093D}, {0x0958, 0x0961}, {0x0985, 0x098C}, {0x098F, 0x0990},
    {0x0993, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD},
    {0x09DF, 0x09E1}, {0x09F0, 0x09F1}, {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28},
    {0x0A2A, 0x0A30}, {0x0A32, 0x0A33}, {0x0A35, 0x0A36}, {0x0A38, 0x0A39}, {0x0A59, 0x0A5C},
    {0x0A5E, 0x0A5E}, {0x0A72, 0x0A74}, {0x0A85, 0x0A8B}, {0x0A8D, 0x0A8D}, {0x0A8F, 0x0A91},
    {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0ABD, 0x0ABD},
    {0x0AE0, 0x0AE0}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28}, {0x0B2A, 0x0B30},
    {0x0B32, 0x0B33}, {0x0B36, 0x0B39}, {0x0B3D, 0x0B3D}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61},
    {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90}, {0x0B92, 0x0B95}, {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C},
    {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA}, {0x0BAE, 0x0BB5}, {0x0BB7, 0x0BB9},
    {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C33}, {0x0C35, 0x0C39},
    {0x0C60, 0x0C61}, {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3},
    {0x0CB5, 0x0CB9}, {0x0CDE, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0D05, 0x0D0C}, {0x0D0E, 0x0D10},
    {0x0D12, 0x0D28}, {0x0D2A, 0x0D39}, {0x0D60, 0x0D61}, {0x0E01, 0x0E2E}, {0x0E30, 0x0E30},
    {0x0E32, 0x0E33}, {0x0E40, 0x0E45}, {0x0E81, 0x0E82}, {0x0E84, 0x0E84}, {0x0E87, 0x0E88},
    {0x0E8A, 0x0E8A}, {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97}, {0x0E99, 0x0E9F}, {0x0EA1, 0x0EA3},
    {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE}, {0x0EB0, 0x0EB0},
    {0x0EB2, 0x0EB3}, {0x0EBD, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0F40, 0x0F47}, {0x0F49, 0x0F69},
    {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103}, {0x1105, 0x1107},
    {0x1109, 0x1109}, {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C}, {0x113E, 0x113E},
    {0x1140, 0x1140}, {0x114C, 0x114C}, {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155},
    {0x1159, 0x1159}, {0x115F, 0x1161}, {0x1163, 0x1163}, {0x1165, 0x1165}, {0x1167, 0x1167},
    {0x1169, 0x1169}, {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175}, {0x119E, 0x119E},
    {0x11A8, 0x11A8}, {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA},
    {0x11BC, 0x11C2}, {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9}, {0x1E00, 0x1E9B},
    {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D},
    {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D},
    {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC},
    {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC},
    {0x2126, 0x2126}, {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182}, {0x3007, 0x3007},
    {0x3021, 0x3029}, {0x3041, 0x3094}, {0x30A1, 0x30FA}, {0x3105, 0x312C}, {0x4E00, 0x9FA5},
    {0xAC00, 0xD7A3},
};
constexpr CharRange kSecond[] = {
    {0x002D, 0x002E}, {0x0030, 0x0039}, {0x00B7, 0x00B7}, {0x02D0, 0x02D1}, {0x0300, 0x0345},
    {0x0360, 0x0361}, {0x0387, 0x0387}, {0x0483, 0x0486}, {0x0591, 0x05A1}, {0x05A3, 0x05B9},
    {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C4}, {0x0640, 0x0640},
    {0x064B, 0x0652}, {0x0660, 0x0669}, {0x0670, 0x0670}, {0x06D6, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x06F0, 0x06F9}, {0x0901, 0x0903}, {0x093C, 0x093C}, {0x093E, 0x094D},
    {0x0951, 0x0954}, {0x0962, 0x0963}, {0x0966, 0x096F}, {0x0981, 0x0983}, {0x09BC, 0x09BC},
    {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3},
    {0x09E6, 0x09EF}, {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D}, {0x0A66, 0x0A71}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5},
    {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0AE6, 0x0AEF}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C},
    {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57}, {0x0B66, 0x0B6F},
    {0x0B82, 0x0B83}, {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7},
    {0x0BE7, 0x0BEF}, {0x0C01, 0x0C03}, {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D},
    {0x0C55, 0x0C56}, {0x0C66, 0x0C6F}, {0x0C82, 0x0C83}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8},
    {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CE6, 0x0CEF}, {0x0D02, 0x0D03}, {0x0D3E, 0x0D43},
    {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57}, {0x0D66, 0x0D6F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E46, 0x0E4E}, {0x0E50, 0x0E59}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9},
    {0x0EBB, 0x0EBC}, {0x0EC6, 0x0EC6}, {0x0EC8, 0x0ECD}, {0x0ED0, 0x0ED9}, {0x0F18, 0x0F19},
    {0x0F20, 0x0F29}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F},
    {0x0F71, 0x0F84}, {0x0F86, 0x0F8B}, {0x0F90, 0x0F95}, {0x0F97, 0x0F97}, {0x0F99, 0x0FAD},
    {0x0FB1, 0x0FB7}, {0x0FB9, 0x0FB9}, {0x20D0, 0x20DC}, {0x20E1, 0x20E1}, {0x3005, 0x3005},
    {0x302A, 0x302F}, {0x3031, 0x3035}, {0x3099, 0x309A}, {0x309D, 0x309E}, {0x30FC, 0x30FE},
};
constexpr EntityEntry kHTMLEntities[] = {
    {"AElig", "\xC3\x86"},
    {"Aacute", "\xC3\x81"},
    {"Acirc", "\xC3\x82"},
    {"Agrave", "\xC3\x80"},
    {"Alpha", "\xCE\x91"},
    {"Aring", "\xC3\x85"},
    {"Atilde", "\xC3\x83"},
    {"Auml", "\xC3\x84"},
    {"Beta", "\xCE\x92"},
    {"Ccedil", "\xC3\x87"},
    {"Chi", "\xCE\xA7"},
    {"Dagger", "\xE2\x80\xA1"},
    {"Delta", "\xCE\x94"},
    {"ETH", "\xC3\x90"},
    {"Eacute", "\xC3\x89"},
    {"Ecirc", "\xC3\x8A"},
    {"Egrave", "\xC3\x88"},
    {"Epsilon", "\xCE\x95"},
    {"Eta", "\xCE\x97"},
    {"Euml", "\xC3\x8B"},
    {"Gamma", "\xCE\x93"},
    {"Iacute", "\xC3\x8D"},
    {"Icirc", "\xC3\x8E"},
    {"Igrave", "\xC3\x8C"},
    {"Iota", "\xCE\x99"},
    {"Iuml", "\xC3\x8F"},
    {"Kappa", "\xCE\x9A"},
    {"Lambda", "\xCE\x9B"},
    {"Mu", "\xCE\x9C"},
    {"Ntilde", "\xC3\x91"},
    {"Nu", "\xCE\x9D"},
    {"OElig", "\xC5\x92"},
    {"Oacute", "\xC3\x93"},
    {"Ocirc", "\xC3\x94"},
    {"Ograve", "\xC3\x92"},
    {"Omega", "\xCE\xA9"},
    {"Omicron", "\xCE\x9F"},
    {"Oslash", "\xC3\x98"},
    {"Otilde", "\xC3\x95"},
    {"Ouml", "\xC3\x96"},
    {"Phi", "\xCE\xA6"},
    {"Pi", "\xCE\xA0"},
    {"Prime", "\xE2\x80\xB3"},
    {"Psi", "\xCE\xA8"},
    {"Rho", "\xCE\xA1"},
    {"Scaron", "\xC5\xA0"},
    {"Sigma", "\xCE\xA3"},
    {"THORN", "\xC3\x9E"},
    {"Tau", "\xCE\xA4"},
    {"Theta", "\xCE\x98"},
    {"Uacute", "\xC3\x9A"},
    {"Ucirc", "\xC3\x9B"},
    {"Ugrave", "\xC3\x99"},
    {"Upsilon", "\xCE\xA5"},
    {"Uuml", "\xC3\x9C"},
    {"Xi", "\xCE\x9E"},
    {"Yacute", "\xC3\x9D"},
    {"Yuml", "\xC5\xB8"},
    {"Zeta", "\xCE\x96"},
    {"aacute", "\xC3\xA1"},
    {"acirc", "\xC3\xA2"},
    {"acute", "\xC2\xB4"},
    {"aelig", "\xC3\xA6"},
    {"agrave", "\xC3\xA0"},
    {"alefsym", "\xE2\x84\xB5"},
    {"alpha", "\xCE\xB1"},
    {"amp", "\x26"},
    {"and", "\xE2\x88\xA7"},
    {"ang", "\xE2\x88\xA0"},
    {"aring", "\xC3\xA5"},
    {"asymp", "\xE2\x89\x88"},
    {"atilde", "\xC3\xA3"},
    {"auml", "\xC3\xA4"},
    {"bdquo", "\xE2\x80\x9E"},
    {"beta", "\xCE\xB2"},
    {"brvbar", "\xC2\xA6"},
    {"bull", "\xE2\x80\xA2"},
    {"cap", "\xE2\x88\xA9"},
    {"ccedil", "\xC3\xA7"},
    {"cedil", "\xC2\xB8"},
    {"cent", "\xC2\xA2"},
    {"chi", "\xCF\x87"},
    {"circ", "\xCB\x86"},
    {"clubs", "\xE2\x99\xA3"},
    {"cong", "\xE2\x89\x85"},
    {"copy", "\xC2\xA9"},
    {"crarr", "\xE2\x86\xB5"},
    {"cup", "\xE2\x88\xAA"},
    {"curren", "\xC2\xA4"},
    {"dArr", "\xE2\x87\x93"},
    {"dagger", "\xE2\x80\xA0"},
    {"darr", "\xE2\x86\x93"},
    {"deg", "\xC2\xB0"},
    {"delta", "\xCE\xB4"},
    {"diams", "\xE2\x99\xA6"},
    {"divide", "\xC3\xB7"},
    {"eacute", "\xC3\xA9"},
    {"ecirc", "\xC3\xAA"},
    {"egrave", "\xC3\xA8"},
    {"empty", "\xE2\x88\x85"},
    {"emsp", "\xE2\x80\x83"},
    {"ensp", "\xE2\x80\x82"},
    {"epsilon", "\xCE\xB5"},
    {"equiv", "\xE2\x89\xA1"},
    {"eta", "\xCE\xB7"},
    {"eth", "\xC3\xB0"},
    {"euml", "\xC3\xAB"},
    {"euro", "\xE2\x82\xAC"},
    {"exist", "\xE2\x88\x83"},
    {"fnof", "\xC6\x92"},
    {"forall", "\xE2\x88\x80"},
    {"frac12", "\xC2\xBD"},
    {"frac14", "\xC2\xBC"},
    {"frac34", "\xC2\xBE"},
    {"frasl", "\xE2\x81\x84"},
    {"gamma", "\xCE\xB3"},
    {"ge", "\xE2\x89\xA5"},
    {"gt", "\x3E"},
    {"hArr", "\xE2\x87\x94"},
    {"harr", "\xE2\x86\x94"},
    {"hearts", "\xE2\x99\xA5"},
    {"hellip", "\xE2\x80\xA6"},
    {"iacute", "\xC3\xAD"},
    {"icirc", "\xC3\xAE"},
    {"iexcl", "\xC2\xA1"},
    {"igrave", "\xC3\xAC"},
    {"image", "\xE2\x84\x91"},
    {"infin", "\xE2\x88\x9E"},
    {"int", "\xE2\x88\xAB"},
    {"iota", "\xCE\xB9"},
    {"iquest", "\xC2\xBF"},
    {"isin", "\xE2\x88\x88"},
    {"iuml", "\xC3\xAF"},
    {"kappa", "\xCE\xBA"},
    {"lArr", "\xE2\x87\x90"},
    {"lambda", "\xCE\xBB"},
    {"lang", "\xE2\x8C\xA9"},
    {"laquo", "\xC2\xAB"},
    {"larr", "\xE2\x86\x90"},
    {"lceil", "\xE2\x8C\x88"},
    {"ldquo", "\xE2\x80\x9C"},
    {"le", "\xE2\x89\xA4"},
    {"lfloor", "\xE2\x8C\x8A"},
    {"lowast", "\xE2\x88\x97"},
    {"loz", "\xE2\x97\x8A"},
    {"lrm", "\xE2\x80\x8E"},
    {"lsaquo", "\xE2\x80\xB9"},
    {"lsquo", "\xE2\x80\x98"},
    {"lt", "\x3C"},
    {"macr", "\xC2\xAF"},
    {"mdash", "\xE2\x80\x94"},
    {"micro", "\xC2\xB5"},
    {"middot", "\xC2\xB7"},
    {"minus", "\xE2\x88\x92"},
    {"mu", "\xCE\xBC"},
    {"nabla", "\xE2\x88\x87"},
    {"nbsp", "\xC2\xA0"},
    {"ndash", "\xE2\x80\x93"},
    {"ne", "\xE2\x89\xA0"},
    {"ni", "\xE2\x88\x8B"},
    {"not", "\xC2\xAC"},
    {"notin", "\xE2\x88\x89"},
    {"nsub", "\xE2\x8A\x84"},
    {"ntilde", "\xC3\xB1"},
    {"nu", "\xCE\xBD"},
    {"oacute", "\xC3\xB3"},
    {"ocirc", "\xC3\xB4"},
    {"oelig", "\xC5\x93"},
    {"ograve", "\xC3\xB2"},
    {"oline", "\xE2\x80\xBE"},
    {"omega", "\xCF\x89"},
    {"omicron", "\xCE\xBF"},
    {"oplus", "\xE2\x8A\x95"},
    {"or", "\xE2\x88\xA8"},
    {"ordf", "\xC2\xAA"},
    {"ordm", "\xC2\xBA"},
    {"oslash", "\xC3\xB8"},
    {"otilde", "\xC3\xB5"},
    {"otimes", "\xE2\x8A\x97"},
    {"ouml", "\xC3\xB6"},
    {"para", "\xC2\xB6"},
    {"part", "\xE2\x88\x82"},
    {"permil", "\xE2\x80\xB0"},
    {"perp", "\xE2\x8A\xA5"},
    {"phi", "\xCF\x86"},
    {"pi", "\xCF\x80"},
    {"piv", "\xCF\x96"},
    {"plusmn", "\xC2\xB1"},
    {"pound", "\xC2\xA3"},
    {"prime", "\xE2\x80\xB2"},
    {"prod", "\xE2\x88\x8F"},
    {"prop", "\xE2\x88\x9D"},
    {"psi", "\xCF\x88"},
    {"quot", "\x22"},
    {"rArr", "\xE2\x87\x92"},
    {"radic", "\xE2\x88\x9A"},
    {"rang", "\xE2\x8C\xAA"},
    {"raquo", "\xC2\xBB"},
    {"rarr", "\xE2\x86\x92"},
    {"rceil", "\xE2\x8C\x89"},
    {"rdquo", "\xE2\x80\x9D"},
    {"real", "\xE2\x84\x9C"},
    {"reg", "\xC2\xAE"},
    {"rfloor", "\xE2\x8C\x8B"},
    {"rho", "\xCF\x81"},
    {"rlm", "\xE2\x80\x8F"},
    {"rsaquo", "\xE2\x80\xBA"},
    {"rsquo", "\xE2\x80\x99"},
    {"sbquo", "\xE2\x80\x9A"},
    {"scaron", "\xC5\xA1"},
    {"sdot", "\xE2\x8B\x85"},
    {"sect", "\xC2\xA7"},
    {"shy", "\xC2\xAD"},
    {"sigma", "\xCF\x83"},
    {"sigmaf", "\xCF\x82"},
    {"sim", "\xE2\x88\xBC"},
    {"spades", "\xE2\x99\xA0"},
    {"sub", "\xE2\x8A\x82"},
    {"sube", "\xE2\x8A\x86"},
    {"sum", "\xE2\x88\x91"},
    {"sup", "\xE2\x8A\x83"},
    {"sup1", "\xC2\xB9"},
    {"sup2", "\xC2\xB2"},
    {"sup3", "\xC2\xB3"},
    {"supe", "\xE2\x8A\x87"},
    {"szlig", "\xC3\x9F"},
    {"tau", "\xCF\x84"},
    {"there4", "\xE2\x88\xB4"},
    {"theta", "\xCE\xB8"},
    {"thetasym", "\xCF\x91"},
    {"thinsp", "\xE2\x80\x89"},
    {"thorn", "\xC3\xBE"},
    {"tilde", "\xCB\x9C"},
    {"times", "\xC3\x97"},
    {"trade", "\xE2\x84\xA2"},
    {"uArr", "\xE2\x87\x91"},
    {"uacute", "\xC3\xBA"},
    {"uarr", "\xE2\x86\x91"},
    {"ucirc", "\xC3\xBB"},
    {"ugrave", "\xC3\xB9"},
    {"uml", "\xC2\xA8"},
    {"upsih", "\xCF\x92"},
    {"upsilon", "\xCF\x85"},
    {"uuml", "\xC3\xBC"},
    {"weierp", "\xE2\x84\x98"},
    {"xi", "\xCE\xBE"},
    {"yacute", "\xC3\xBD"},
    {"yen", "\xC2\xA5"},
    {"yuml", "\xC3\xBF"},
    {"zeta", "\xCE\xB6"},
    {"zwj", "\xE2\x80\x8D"},
    {"zwnj", "\xE2\x80\x8C"},
};

// Byte classes of the scanning loops.
using ByteClass = uint16_t;
enum : ByteClass {
  kNameStartASCII = 1 << 0,  // an ASCII character that may begin a name
  kNameASCII = 1 << 1,       // an ASCII character that may continue a name
  kNameByte = 1 << 2,        // a byte a name may contain (non-ASCII bytes included; IsName decides)
  kTextStop = 1 << 3,        // a byte that ends a run of plain character data
  kQuot = 1 << 4,            // '"'
  kApos = 1 << 5,            // '\''
  kHigh = 1 << 6,            // a byte of a multi-byte UTF-8 sequence
  kLineFeed = 1 << 7,        // '\n'
  kColon = 1 << 8,           // ':'
  kSpaceByte = 1 << 9,       // the white space between markup: ' ', '\t', '\r', '\n'
  kPlainOut = 1 << 10,       // written unescaped: printable ASCII but " ' & < >
};

constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || c == '_' || c == ':';
    const bool other = ('0' <= c && c <= '9') || c == '.' || c == '-';
    ByteClass k = 0;
    if (c == ':') k |= kColon;
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '&' && c != '<' && c != '>') k |= kPlainOut;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') k |= kSpaceByte;
    if (letter) k |= kNameStartASCII;
    if (letter || other) k |= kNameASCII | kNameByte;
    if (c >= 0x80) k |= kNameByte | kHigh;
    if (c == '\n') k |= kLineFeed;
    // Markup, references, the carriage return that line-end handling rewrites, the "]]>" bytes,
    // and control characters (which the byte-wise path reports).
    if (c == '<' || c == '&' || c == '\r' || c == ']' || c == '>' || (c < 0x20 && c != '\t' && c != '\n')) {
      k |= kTextStop;
    }
    if (c == '"') k |= kQuot;
    if (c == '\'') k |= kApos;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}();

template <size_t N>
bool inTable(const CharRange (&table)[N], char32_t r) {
  auto it = std::upper_bound(std::begin(table), std::end(table), r,
                             [](char32_t v, const CharRange& c) { return v < c.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace

// ---- Tables and names ------------------------------------------------------------------------

const EntityMap& HTMLEntity() {
  static const EntityMap* const m = [] {
    auto* map = new EntityMap;
    for (const auto& e : kHTMLEntities)
      map->emplace(e.name, e.text);
    return map;
  }();
  return *m;
}

bool IsInCharacterRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsName(std::string_view s) {
  if (s.empty()) return false;
  // Names of ASCII characters only: the ASCII rows of the tables, without decoding.
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) break;
    if ((kByteClass[c] & (i == 0 ? kNameStartASCII : kNameASCII)) == 0) return false;
  }
  if (i == s.size()) return true;
  bool first = true;
  while (!s.empty()) {
    auto [r, n] = gofmt::DecodeRune(s);
    if (r == gofmt::kRuneError && n == 1) return false;
    if (!inTable(kFirst, r) && (first || !inTable(kSecond, r))) return false;
    first = false;
    s.remove_prefix(n);
  }
  return true;
}

std::string ProcInstParam(std::string_view param, std::string_view content) {
  std::string key = std::string(param) + "=";
  size_t i = 0;
  char sep = 0;
  while (i < content.size()) {
    size_t k = content.find(key, i);
    if (k == std::string_view::npos || k + key.size() >= content.size()) return "";
    i = k + key.size() + 1;
    char c = content[k + key.size()];
    if (c == '\'' || c == '"') {
      sep = c;
      break;
    }
  }
  if (sep == 0) return "";
  size_t j = content.find(sep, i);
  if (j == std::string_view::npos) return "";
  return std::string(content.substr(i, j - i));
}

// ---- Errors ----------------------------------------------------------------------------------

const Error& ErrRawToken() {
  static const Error* const e = new Error(errors::New("xml: cannot use RawToken from UnmarshalXML method"));
  return *e;
}

Token CopyToken(const Token& t) {
  return std::visit([](const auto& v) -> Token { return v.Copy(); }, t);
}

// ---- Byte sources ----------------------------------------------------------------------------

namespace {

// The decoder reads the bytes of an in-memory source in place (State::direct: Next, Left,
// Advance); the position stays here, so a charset reader handed this source reads on from it.
class StringSource final : public ByteReader {
 public:
  explicit StringSource(std::string_view s) : s_(s) {}
  const unsigned char* Next() const { return reinterpret_cast<const unsigned char*>(s_.data()) + pos_; }
  size_t Left() const { return s_.size() - pos_; }
  size_t Taken() const { return pos_; }
  // Whether the n bytes at p lie in the input (which outlives the decoder).
  bool Holds(const char* p, size_t n) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p), begin = reinterpret_cast<std::uintptr_t>(s_.data());
    return at >= begin && at - begin <= s_.size() && n <= s_.size() - (at - begin);
  }
  void Advance(size_t n) { pos_ += n; }
  ReadResult Read(std::span<char> buf) override {
    if (pos_ >= s_.size()) return {0, EndOfInput()};
    size_t n = std::min(buf.size(), s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return {n, std::nullopt};
  }
  Result<int> ReadByte() override {
    if (pos_ >= s_.size()) return -1;
    return static_cast<unsigned char>(s_[pos_++]);
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

class BufferedSource final : public ByteReader {
 public:
  explicit BufferedSource(Reader& r) : r_(r), buf_(kReadBufferSize) {}
  ReadResult Read(std::span<char> buf) override {
    if (pos_ < len_) {
      size_t n = std::min(buf.size(), len_ - pos_);
      std::copy_n(buf_.data() + pos_, n, buf.data());
      pos_ += n;
      return {n, std::nullopt};
    }
    if (pending_) return {0, *std::exchange(pending_, std::nullopt)};
    return r_.Read(buf);
  }
  Result<int> ReadByte() override {
    while (pos_ >= len_) {
      if (pending_) {
        Error e = *std::exchange(pending_, std::nullopt);
        if (IsEndOfInput(e)) return -1;
        return errors::Fail(std::move(e));
      }
      ReadResult r = r_.Read(buf_);
      pos_ = 0;
      len_ = r.n;
      // Bytes delivered with an error are used first; the error comes after them.
      pending_ = std::move(r.err);
      empty_reads_ = len_ == 0 && !pending_ ? empty_reads_ + 1 : 0;
      if (empty_reads_ >= 100) pending_ = errors::New("multiple Read calls return no data or error");
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }

 private:
  Reader& r_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  std::optional<Error> pending_;
  int empty_reads_ = 0;
};

constexpr std::string_view kXmlnsPrefix = "xmlns";
constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlURL = "http://www.w3.org/XML/1998/namespace";

bool isSpace(int b) {
  return b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

bool isNameByte(unsigned char c) {
  return (kByteClass[c] & kNameByte) != 0;
}

enum class StackKind : uint8_t { kStart, kNs, kEOF };

// One entry of the scope stack. Its texts are kept in State::stack_text from `text` on: for an
// open element its namespace part (space_len bytes) and then its local name; for a binding the
// prefix. A part that lasts as long as the decoder (in the in-memory input, an interned namespace
// name) is not copied: space_at or local_at then point to it.
struct StackEntry {
  StackKind kind;
  bool ok = false;                  // kNs: the prefix was bound before, to `uri`
  size_t text = 0;                  // where the entry's texts begin in stack_text
  size_t space_len = 0;             // kStart: length of the namespace part
  size_t len = 0;                   // length of all its texts
  std::string_view uri;             // kNs: the earlier binding (an interned text)
  const char* space_at = nullptr;   // kStart: the namespace part where it lasts, else null
  const char* local_at = nullptr;   // kStart: the local name where it lasts, else null
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Copies n <= 16 bytes with two overlapping moves.
[[gnu::always_inline]] inline void copySmall(char* out, const char* in, size_t n) {
  if (n >= 8) {
    const uint64_t lo = text::load8(in), hi = text::load8(in + n - 8);
    std::memcpy(out, &lo, 8);
    std::memcpy(out + n - 8, &hi, 8);
  } else if (n >= 4) {
    const uint32_t lo = text::load4(in), hi = text::load4(in + n - 4);
    std::memcpy(out, &lo, 4);
    std::memcpy(out + n - 4, &hi, 4);
  } else if (n > 0) {
    const char a = in[0], b = in[n / 2], c = in[n - 1];
    out[0] = a;
    out[n / 2] = b;
    out[n - 1] = c;
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time: bit i of a mask stands for byte i.
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned maskOf(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
// The bytes that are ASCII name characters (letters, digits, "_", ":", ".", "-"), as kNameASCII.
inline unsigned nameBytes16(__m128i v) {
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  // "-" "." "/" digits ":", then without "/".
  const __m128i punct = _mm_andnot_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('-' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8(':' + 1))));
  return maskOf(_mm_or_si128(_mm_or_si128(letter, punct), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
}
// The bytes that end a run of plain text (kTextStop and kHigh), and `extra`.
inline unsigned textStops16(__m128i v, char extra) {
  // Control characters but tab and line feed (the carriage return included), and every byte
  // from 0x80 on (negative as signed bytes).
  const __m128i control = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  const __m128i markup = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
  return maskOf(_mm_or_si128(_mm_or_si128(control, markup), _mm_cmpeq_epi8(v, _mm_set1_epi8(extra))));
}

// The bytes written unescaped, as kPlainOut: printable ASCII but " ' & < >.
inline unsigned plainOut16(__m128i v) {
  // 0x20 to 0x7E: above 0x1F and below 0x7F as signed bytes (0x80 on are negative).
  const __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  const __m128i markup = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
  return maskOf(_mm_andnot_si128(markup, printable));
}
#endif

// The end of the run of plain text bytes (ASCII, no markup, references or carriage returns, and
// not `extra`) from p on; seen gets kLineFeed when the run holds a line feed.
[[gnu::always_inline]] inline const char* plainRun(const char* p, const char* e, ByteClass& seen, char extra = '<') {
#if defined(__SSE2__)
  while (e - p >= 16) {
    const __m128i v = load16(p);
    const unsigned stops = textStops16(v, extra);
    const unsigned lfs = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    if (stops != 0) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(stops));
      if ((lfs & ((1u << n) - 1)) != 0) seen |= kLineFeed;
      return p + n;
    }
    if (lfs != 0) seen |= kLineFeed;
    p += 16;
  }
#endif
  const ByteClass stop = (kTextStop | kHigh) | (extra == '"' ? kQuot : 0) | (extra == '\'' ? kApos : 0);
  while (p < e) {
    const ByteClass k = kByteClass[static_cast<unsigned char>(*p)];
    if ((k & stop) != 0) break;
    seen |= k;
    ++p;
  }
  return p;
}

// The end of the run of ASCII name characters from p on; colon gets whether it holds a colon.
[[gnu::always_inline]] inline const char* nameRun(const char* p, const char* e, bool& colon) {
#if defined(__SSE2__)
  while (e - p >= 16) {
    const __m128i v = load16(p);
    const unsigned names = nameBytes16(v);
    const unsigned colons = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    if (names != 0xFFFF) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(~names));
      if ((colons & ((1u << n) - 1)) != 0) colon = true;
      return p + n;
    }
    if (colons != 0) colon = true;
    p += 16;
  }
#endif
  ByteClass k;
  while (p < e && ((k = kByteClass[static_cast<unsigned char>(*p)]) & kNameASCII) != 0) {
    if ((k & kColon) != 0) colon = true;
    ++p;
  }
  return p;
}

// The texts of one token that are not views into the input, emptied when the next token is
// read. The blocks of a token that needed more than one are merged into one at the next reset,
// so that a steady stream of tokens uses one block.
class Arena {
 public:
  std::string_view Keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > cap_ - used_) grow(s.size());
    char* p = blocks_.back().get() + used_;
    std::memcpy(p, s.data(), s.size());
    used_ += s.size();
    return {p, s.size()};
  }
  void Reset() {
    if (blocks_.size() > 1) {
      const size_t want = filled_ + used_;
      blocks_.clear();
      cap_ = 0;
      // Merged up to a bound: a single huge token does not pin its storage for good.
      if (want <= kKeptBytes) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(want));
        cap_ = want;
      }
    }
    used_ = 0;
    filled_ = 0;
  }

 private:
  static constexpr size_t kBlock = 4096;
  static constexpr size_t kKeptBytes = size_t{1} << 20;
  void grow(size_t n) {
    filled_ += used_;
    const size_t size = std::max({n, kBlock, cap_ * 2});
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    cap_ = size;
    used_ = 0;
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t cap_ = 0;
  size_t used_ = 0;
  size_t filled_ = 0;
};

// Texts appended and cut back in stack order (the names of the open elements).
class TextStack {
 public:
  size_t size() const { return size_; }
  void append(std::string_view a) {
    if (a.empty()) return;
    if (a.size() > cap_ - size_) grow(a.size());
    char* out = data_.get() + size_;
    if (a.size() <= 16) {
      copySmall(out, a.data(), a.size());
    } else {
      std::memcpy(out, a.data(), a.size());
    }
    size_ += a.size();
  }
  void cut(size_t n) { size_ = n; }
  std::string_view view(size_t pos, size_t n) const {
    return n == 0 ? std::string_view() : std::string_view(data_.get() + pos, n);
  }

 private:
  void grow(size_t n) {
    const size_t cap = std::max({size_ + n, cap_ * 2, size_t{256}});
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Splits a name at its first colon into prefix and local part.
void splitName(std::string_view s, NameView& n) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) {
    n.Space = {};
    n.Local = s;
  } else {
    n.Space = s.substr(0, colon);
    n.Local = s.substr(colon + 1);
  }
}

[[gnu::always_inline]] inline ByteClass classOf(char c) {
  return kByteClass[static_cast<unsigned char>(c)];
}

}  // namespace

// ---- Tokens --------------------------------------------------------------------------------

StartElement TokenView::OwnedStart() const {
  StartElement se;
  se.Name = Name.Owned();
  se.Attr.reserve(Attr.size());
  for (const AttrView& a : Attr) se.Attr.push_back(xml::Attr{a.Name.Owned(), std::string(a.Value)});
  return se;
}

xml::Token TokenView::Owned() const {
  switch (Kind) {
    case TokenKind::kStartElement:
      return OwnedStart();
    case TokenKind::kEndElement:
      return EndElement{Name.Owned()};
    case TokenKind::kCharData:
      return CharData{Bytes::Borrowed(Data)};
    case TokenKind::kComment:
      return Comment{Bytes::Borrowed(Data)};
    case TokenKind::kProcInst:
      return ProcInst{std::string(Target), Bytes::Borrowed(Data)};
    case TokenKind::kDirective:
      break;
  }
  return Directive{Bytes::Borrowed(Data)};
}

// ---- Decoder state -------------------------------------------------------------------------

struct Decoder::State {
  Decoder* d = nullptr;  // settings live in the Decoder itself

  std::vector<std::unique_ptr<Reader>> sources;  // every source ever used; the last feeds r
  std::unique_ptr<ByteReader> wrapper;           // buffer around a plain Reader
  std::vector<std::unique_ptr<ByteReader>> old_wrappers;
  ByteReader* r = nullptr;
  StringSource* direct = nullptr;  // r itself when it is an in-memory source

  std::string buf;
  std::optional<std::string> saved;
  std::vector<StackEntry> stk;  // top is back()
  TextStack stack_text;         // the texts of stk's entries
  int depth = 0;                // start entries on stk
  bool need_close = false;
  std::string close_space, close_local;  // the element a self-closing tag closes
  std::optional<xml::Token> next_token;  // held back by lenient-mode closing
  std::optional<xml::Token> held;        // the held token while it is the current one
  int next_byte = -1;
  // Namespace bindings: prefix -> interned namespace name.
  std::unordered_map<std::string, std::string_view, TextHash, std::equal_to<>> ns;
  std::unordered_set<std::string, TextHash, std::equal_to<>> interned;
  struct NsMemo {
    bool valid = false;
    bool bound = false;
    std::string prefix;
    std::string_view uri;
  };
  NsMemo ns_memo_default, ns_memo_other;
  std::optional<Error> err;
  std::optional<Error> soft_err;  // see lastError()
  int64_t line = 1;
  int64_t offset = 0;
  int64_t taken = 0;  // bytes read from the source (the size limit counts these)
  int unmarshal_depth = 0;
  bool name_is_ascii_name = false;  // what the last readName found out about its name
  std::string_view text_out;        // what the last text() read: a view into the input, or buf
  Arena arena;                      // the current token's texts that are not in the input
  std::vector<AttrView> attrs;      // the current start tag's attributes

  void useSource(std::unique_ptr<Reader> src) {
    direct = dynamic_cast<StringSource*>(src.get());
    if (auto* br = dynamic_cast<ByteReader*>(src.get())) {
      r = br;
    } else {
      if (wrapper) old_wrappers.push_back(std::move(wrapper));
      wrapper = std::make_unique<BufferedSource>(*src);
      r = wrapper.get();
    }
    sources.push_back(std::move(src));
  }

  Error syntaxError(std::string msg) {
    std::string text = ::fmt::format("XML syntax error on line {}: {}", line, msg);
    return errors::New(std::move(text), SyntaxError{std::move(msg), line});
  }
  void fail(std::string msg) { err = syntaxError(std::move(msg)); }

  std::string_view intern(std::string_view s) {
    auto it = interned.find(s);
    if (it == interned.end()) it = interned.emplace(s).first;
    return *it;
  }

  // ---- bytes ----

  [[gnu::always_inline]] bool getc(unsigned char& b) {
    // The common case first: the next byte of an in-memory source.
    if (direct != nullptr && next_byte < 0 && !err && direct->Left() > 0 &&
        (d->MaxInputBytes <= 0 || taken < d->MaxInputBytes)) {
      b = *direct->Next();
      direct->Advance(1);
      ++taken;
      if (saved) saved->push_back(static_cast<char>(b));
      if (b == '\n') ++line;
      ++offset;
      return true;
    }
    // Next most common: the byte read ahead after a name or a text run.
    if (next_byte >= 0 && !err) {
      b = static_cast<unsigned char>(next_byte);
      next_byte = -1;
      if (b == '\n') ++line;
      ++offset;
      return true;
    }
    return getcSlow(b);
  }

  [[gnu::noinline]] bool getcSlow(unsigned char& b) {
    if (err) return false;
    if (next_byte >= 0) {
      b = static_cast<unsigned char>(next_byte);
      next_byte = -1;
    } else {
      int next;
      if (direct != nullptr) {
        next = direct->Left() > 0 ? *direct->Next() : -1;
      } else {
        auto rb = r->ReadByte();
        if (!rb) {
          err = rb.error();
          return false;
        }
        next = *rb;
      }
      if (next < 0) {
        err = EndOfInput();
        return false;
      }
      if (d->MaxInputBytes > 0 && taken >= d->MaxInputBytes) {
        fail(::fmt::format("input larger than {} bytes", d->MaxInputBytes));
        return false;
      }
      if (direct != nullptr) direct->Advance(1);
      b = static_cast<unsigned char>(next);
      ++taken;
      if (saved) saved->push_back(static_cast<char>(b));
    }
    if (b == '\n') ++line;
    ++offset;
    return true;
  }

  [[gnu::always_inline]] bool mustgetc(unsigned char& b) {
    if (getc(b)) return true;
    if (err && IsEndOfInput(*err)) fail("unexpected EOF");
    return false;
  }

  // The bytes that can be taken in bulk instead of byte by byte: those of an in-memory source when
  // no error is pending, up to the input size limit, led by the byte pushed back (which came from
  // there) if one is. Taking them with consume() does what getc would do for each.
  struct Window {
    std::string_view bytes;
    bool pending = false;  // bytes[0] is the pushed-back byte
  };
  Window window() const {
    if (direct == nullptr || err) return {};
    size_t fresh = direct->Left();
    if (d->MaxInputBytes > 0) {
      const int64_t allowed = d->MaxInputBytes - taken;
      if (allowed <= 0) {
        fresh = 0;
      } else if (static_cast<uint64_t>(allowed) < fresh) {
        fresh = static_cast<size_t>(allowed);
      }
    }
    const char* p = reinterpret_cast<const char*>(direct->Next());
    if (next_byte < 0) return {{p, fresh}, false};
    if (direct->Taken() == 0 || static_cast<unsigned char>(p[-1]) != next_byte) return {};
    return {{p - 1, fresh + 1}, true};
  }
  // Takes the first n bytes of w, which hold `lines` line feeds.
  [[gnu::always_inline]] void consume(const Window& w, size_t n, int64_t lines) {
    if (n == 0) return;
    size_t fresh = n;
    const char* p = w.bytes.data();
    if (w.pending) {
      next_byte = -1;
      --fresh;
      ++p;
    }
    if (saved) saved->append(p, fresh);
    direct->Advance(fresh);
    taken += static_cast<int64_t>(fresh);
    offset += static_cast<int64_t>(n);
    line += lines;
  }

  // Takes the first n bytes of w (which hold `lines` line feeds) and reads the byte after them
  // ahead, as getc and ungetc would: w must hold more than n bytes.
  void consumeAndPeek(const Window& w, size_t n, int64_t lines) {
    const auto next = static_cast<unsigned char>(w.bytes[n]);
    consume(w, n + 1, lines + (next == '\n' ? 1 : 0));
    ungetc(next);
  }

  void ungetc(unsigned char b) {
    if (b == '\n') --line;
    next_byte = b;
    --offset;
  }

  void space() {
    // Most often the byte read ahead ends the name before and is no space: nothing to skip.
    if (next_byte >= 0 && !isSpace(next_byte) && !err) return;
    if (const Window w = window(); !w.bytes.empty()) {
      const std::string_view bytes = w.bytes;
      size_t n = 0;
      int64_t lines = 0;
      while (n < bytes.size() && isSpace(static_cast<unsigned char>(bytes[n]))) {
        if (bytes[n] == '\n') ++lines;
        ++n;
      }
      if (n < bytes.size()) {
        consumeAndPeek(w, n, lines);
        return;
      }
      consume(w, n, lines);
    }
    unsigned char b;
    while (getc(b)) {
      if (!isSpace(b)) {
        ungetc(b);
        return;
      }
    }
  }

  // ---- whole tokens from the in-memory input ----

  // Reads the next token at once when it is a plain one that lies whole in the bytes that can be
  // taken in bulk: a text run of ASCII characters without references and carriage returns up to
  // a "<", or a start or end tag of ASCII names with quoted attribute values of such characters.
  // Every text is then a view into the input. Any other token, and any token that would fail,
  // is left untouched (false) for the byte-wise reading, which gives the same token for these.
  bool wholeToken(TokenView& t) {
    const Window w = window();
    const std::string_view bytes = w.bytes;
    if (bytes.size() < 2) return false;
    const char* const b = bytes.data();
    const char* const e = b + bytes.size();
    const char* p = b;
    int64_t lines = 0;
    auto spaces = [&] {
      while (p < e && (classOf(*p) & kSpaceByte) != 0) {
        if (*p == '\n') ++lines;
        ++p;
      }
    };
    // An ASCII name ended by a byte that cannot continue a name, split at its first colon.
    auto nameAt = [&](NameView& out) __attribute__((always_inline)) {
      if ((classOf(*p) & kNameStartASCII) == 0) return false;
      const char* s = p;
      bool colon = false;
      p = nameRun(p, e, colon);
      if (p == e || (classOf(*p) & kNameByte) != 0) return false;
      const std::string_view name(s, static_cast<size_t>(p - s));
      if (!colon) {
        out.Space = {};
        out.Local = name;
      } else {
        splitName(name, out);
      }
      return true;
    };
    if (*p != '<') {
      ByteClass seen = 0;
      p = plainRun(p, e, seen);
      if (p == e || *p != '<') return false;
      const auto n = static_cast<size_t>(p - b);
      if ((seen & kLineFeed) != 0) lines = std::count(b, p, '\n');
      consume(w, n, lines);
      t.Kind = TokenKind::kCharData;
      t.Data = std::string_view(b, n);
      return true;
    }
    ++p;
    NameView name;
    if (*p == '/') {
      ++p;
      if (p == e || !nameAt(name)) return false;
      spaces();
      if (p == e || *p != '>') return false;
      ++p;
      consume(w, static_cast<size_t>(p - b), lines);
      t.Kind = TokenKind::kEndElement;
      t.Name = name;
      t.Attr = {};
      return true;
    }
    if (!nameAt(name)) return false;
    bool empty = false;
    for (;;) {
      spaces();
      if (p == e) return false;
      if (*p == '>') {
        ++p;
        break;
      }
      if (*p == '/') {
        if (p + 1 == e || p[1] != '>') return false;
        p += 2;
        empty = true;
        break;
      }
      NameView aname;
      if (!nameAt(aname)) return false;
      spaces();
      if (p == e || *p != '=') return false;
      ++p;
      spaces();
      if (p == e || (*p != '"' && *p != '\'')) return false;
      const char quote = *p++;
      const char* vs = p;
      ByteClass seen = 0;
      p = plainRun(p, e, seen, quote);
      if (p == e || *p != quote) return false;
      if ((seen & kLineFeed) != 0) lines += std::count(vs, p, '\n');
      attrs.push_back(AttrView{aname, std::string_view(vs, static_cast<size_t>(p - vs))});
      ++p;
    }
    consume(w, static_cast<size_t>(p - b), lines);
    t.Kind = TokenKind::kStartElement;
    t.Name = name;
    t.Attr = attrs;
    if (empty) closeLater(t.Name);
    return true;
  }

  // See Decoder::TextThroughEnd.
  bool textThroughEnd(std::string_view& text) {
    if (need_close || next_token || err || !d->Strict || stk.empty() || stk.back().kind != StackKind::kStart) {
      return false;
    }
    const Window w = window();
    const std::string_view bytes = w.bytes;
    const char* const b = bytes.data();
    const char* const e = b + bytes.size();
    ByteClass seen = 0;
    const char* p = plainRun(b, e, seen);
    const char* const text_end = p;
    if (e - p < 4 || p[0] != '<' || p[1] != '/') return false;
    p += 2;
    // An unprefixed ASCII name: its namespace is the default one.
    if ((classOf(*p) & kNameStartASCII) == 0) return false;
    const char* name = p;
    bool colon = false;
    p = nameRun(p, e, colon);
    if (colon || p == e || (classOf(*p) & kNameByte) != 0) return false;
    const std::string_view local(name, static_cast<size_t>(p - name));
    int64_t lines = (seen & kLineFeed) != 0 ? std::count(b, text_end, '\n') : 0;
    while (p < e && (classOf(*p) & kSpaceByte) != 0) {
      if (*p == '\n') ++lines;
      ++p;
    }
    if (p == e || *p != '>') return false;
    ++p;
    const StackEntry& top = stk.back();
    const NsMemo& m = boundNs({});
    const std::string_view space = m.bound ? m.uri : std::string_view(d->DefaultSpace);
    if (!text::Same(entryLocal(top), local) || !text::Same(entrySpace(top), space)) return false;
    consume(w, static_cast<size_t>(p - b), lines);
    text = std::string_view(b, static_cast<size_t>(text_end - b));
    --depth;
    popEntry();
    if (!stk.empty() && stk.back().kind == StackKind::kNs) popNamespaces();
    return true;
  }

  void closeLater(const NameView& n) {
    need_close = true;
    close_space.assign(n.Space);
    close_local.assign(n.Local);
  }

  // ---- names ----

  // Appends a maximal run of name bytes to buf; false when the run is empty or reading failed.
  // Sets name_is_ascii_name when the whole run is known to be an XML name of ASCII characters.
  bool readName() {
    unsigned char b;
    name_is_ascii_name = false;
    if (const Window w = window(); !w.bytes.empty()) {
      const std::string_view bytes = w.bytes;
      size_t n = 0;
      ByteClass all = kNameASCII;
      while (n < bytes.size()) {
        const ByteClass k = kByteClass[static_cast<unsigned char>(bytes[n])];
        if ((k & kNameByte) == 0) break;
        all &= k;
        ++n;
      }
      if (n == 0) {
        consumeAndPeek(w, 0, 0);
        return false;
      }
      buf.append(bytes.data(), n);
      if (n < bytes.size()) {
        consumeAndPeek(w, n, 0);
        name_is_ascii_name = buf.size() == n && all != 0 &&
                             (kByteClass[static_cast<unsigned char>(bytes[0])] & kNameStartASCII) != 0;
        return true;
      }
      consume(w, n, 0);
      // The run reaches the end of what can be taken in bulk: go on byte by byte.
    } else {
      if (!mustgetc(b)) return false;
      if (!isNameByte(b)) {
        ungetc(b);
        return false;
      }
      buf.push_back(static_cast<char>(b));
    }
    for (;;) {
      if (!mustgetc(b)) return false;
      if (!isNameByte(b)) {
        ungetc(b);
        return true;
      }
      buf.push_back(static_cast<char>(b));
    }
  }

  // A processing instruction's target, kept in the arena.
  std::optional<std::string_view> name() {
    buf.clear();
    if (!readName()) return std::nullopt;
    if (!IsName(buf)) {
      fail("invalid XML name: " + buf);
      return std::nullopt;
    }
    return arena.Keep(buf);
  }

  // Reads a name into n (prefix and local part, kept in the arena); false when there is none or
  // it is invalid.
  bool nsname(NameView& n) {
    buf.clear();
    if (!readName()) return false;
    if (!name_is_ascii_name && !IsName(buf)) {
      fail("invalid XML name: " + buf);
      return false;
    }
    splitName(arena.Keep(buf), n);
    return true;
  }

  // ---- text ----

  // Reads character data; quote >= 0: an attribute value closed by that quote. The text is then
  // text_out: a view into the input when it is one run of it, else buf. Returns false on error
  // (err set).
  bool text(int quote, bool cdata) {
    unsigned char b0 = 0, b1 = 0;
    size_t trunc = 0;
    buf.clear();
    const char* first_run = nullptr;  // the first bulk run, when it was taken into an empty buf
    size_t first_len = 0;
    bool checked = true;  // every byte in buf is a plain ASCII character (a bulk run's)
    for (;;) {
      // A run of bytes without special meaning here is taken at once (not right after a carriage
      // return, whose line feed the byte-wise path drops).
      if (const Window w = b1 == '\r' ? Window() : window(); !w.bytes.empty()) {
        const std::string_view bytes = w.bytes;
        const auto stop =
            static_cast<ByteClass>(kTextStop | (quote == '"' ? kQuot : 0) | (quote == '\'' ? kApos : 0));
        size_t n = 0;
        ByteClass seen = 0;  // the classes of the run's bytes together
        while (n < bytes.size()) {
          const ByteClass k = kByteClass[static_cast<unsigned char>(bytes[n])];
          if ((k & stop) != 0) break;
          seen |= k;
          ++n;
        }
        if (n > 0) {
          const std::string_view run = bytes.substr(0, n);
          const auto lines =
              (seen & kLineFeed) != 0 ? static_cast<int64_t>(std::count(run.begin(), run.end(), '\n')) : 0;
          if ((seen & kHigh) != 0) checked = false;
          if (buf.empty()) {
            first_run = bytes.data();
            first_len = n;
          }
          buf.append(bytes.data(), n);
          b0 = n >= 2 ? static_cast<unsigned char>(bytes[n - 2]) : b1;
          b1 = static_cast<unsigned char>(bytes[n - 1]);
          consume(w, n, lines);
          continue;
        }
      }
      unsigned char b;
      if (!getc(b)) {
        if (cdata) {
          if (err && IsEndOfInput(*err)) fail("unexpected EOF in CDATA section");
          return false;
        }
        break;
      }
      if (b0 == ']' && b1 == ']' && b == '>') {
        if (cdata) {
          trunc = 2;
          break;
        }
        fail("unescaped ]]> not in CDATA section");
        return false;
      }
      if (b == '<' && !cdata) {
        if (quote >= 0) {
          fail("unescaped < inside quoted string");
          return false;
        }
        ungetc(b);
        break;
      }
      if (quote >= 0 && b == quote) break;
      if (b == '&' && !cdata) {
        int r = reference();
        if (r < 0) return false;
        checked = false;
        b0 = b1 = 0;
        continue;
      }
      checked = false;
      if (b == '\r') {
        buf.push_back('\n');
      } else if (b1 == '\r' && b == '\n') {
        // the line feed of a CR LF pair was written for the CR
      } else {
        buf.push_back(static_cast<char>(b));
      }
      b0 = b1;
      b1 = b;
    }
    buf.resize(buf.size() - trunc);
    // buf keeps the first run as its prefix (references are replaced and a CDATA end is cut
    // behind it): when nothing else is left in buf, the text is that run of the input.
    text_out = buf;
    if (first_run != nullptr && buf.size() == first_len && std::string_view(first_run, first_len) == buf) {
      text_out = std::string_view(first_run, first_len);
    }
    if (checked) return true;
    std::string_view rest = buf;
    while (!rest.empty()) {
      const auto c = static_cast<unsigned char>(rest[0]);
      if (c < 0x80) {  // one byte, one character
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          fail(::fmt::format("illegal character code U+{:04X}", static_cast<uint32_t>(c)));
          return false;
        }
        rest.remove_prefix(1);
        continue;
      }
      auto [r, n] = gofmt::DecodeRune(rest);
      if (r == gofmt::kRuneError && n == 1) {
        fail("invalid UTF-8");
        return false;
      }
      rest.remove_prefix(n);
      if (!IsInCharacterRange(r)) {
        fail(::fmt::format("illegal character code U+{:04X}", static_cast<uint32_t>(r)));
        return false;
      }
    }
    return true;
  }

  // After "&" outside CDATA: replaces the reference in buf. Returns 0 when done (replaced, or
  // kept as written in lenient mode), -1 on error.
  int reference() {
    size_t before = buf.size();
    buf.push_back('&');
    std::optional<std::string> replacement;
    unsigned char b;
    if (!mustgetc(b)) return -1;
    if (b == '#') {
      buf.push_back('#');
      if (!mustgetc(b)) return -1;
      int base = 10;
      if (b == 'x') {
        base = 16;
        buf.push_back('x');
        if (!mustgetc(b)) return -1;
      }
      size_t start = buf.size();
      while (('0' <= b && b <= '9') || (base == 16 && (('a' <= b && b <= 'f') || ('A' <= b && b <= 'F')))) {
        buf.push_back(static_cast<char>(b));
        if (!mustgetc(b)) return -1;
      }
      if (b != ';') {
        ungetc(b);
      } else {
        std::string_view digits(buf.data() + start, buf.size() - start);
        uint64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
        bool parsed = !digits.empty() && ec == std::errc() && p == digits.data() + digits.size();
        buf.push_back(';');
        if (parsed && n <= 0x10FFFF) {
          std::string t;
          gofmt::AppendRune(t, static_cast<char32_t>(n));  // surrogates become U+FFFD
          replacement = std::move(t);
        }
      }
    } else {
      ungetc(b);
      if (!readName() && err) return -1;
      if (!mustgetc(b)) return -1;
      if (b != ';') {
        ungetc(b);
      } else {
        std::string nm = buf.substr(before + 1);
        buf.push_back(';');
        if (IsName(nm)) {
          if (nm == "lt") {
            replacement = "<";
          } else if (nm == "gt") {
            replacement = ">";
          } else if (nm == "amp") {
            replacement = "&";
          } else if (nm == "apos") {
            replacement = "'";
          } else if (nm == "quot") {
            replacement = "\"";
          } else if (d->Entity != nullptr) {
            if (auto it = d->Entity->find(nm); it != d->Entity->end()) replacement = it->second;
          }
        }
      }
    }
    if (replacement) {
      buf.resize(before);
      buf += *replacement;
      return 0;
    }
    if (!d->Strict) return 0;
    std::string ent = buf.substr(before);
    if (ent.back() != ';') ent += " (no semicolon)";
    fail("invalid character entity " + ent);
    return -1;
  }

  // ---- raw tokens ----

  Result<TokenView> failed() { return errors::Fail(*err); }

  static TokenView tokenOf(TokenKind kind, std::string_view data) {
    TokenView t;
    t.Kind = kind;
    t.Data = data;
    return t;
  }

  // The next raw token into t; false on error (lastError()).
  bool rawToken(TokenView& t) {
    if (err) return false;
    arena.Reset();
    attrs.clear();
    if (need_close) {
      need_close = false;
      t.Kind = TokenKind::kEndElement;
      t.Name = NameView{close_space, close_local};
      t.Attr = {};
      return true;
    }
    if (wholeToken(t)) return true;
    attrs.clear();
    Result<TokenView> r = rawTokenBytewise();
    if (!r) return false;  // err is set
    t = *r;
    return true;
  }

  Result<TokenView> rawTokenBytewise() {
    unsigned char b;
    if (!getc(b)) return failed();
    if (b != '<') {
      ungetc(b);
      if (!text(-1, false)) return failed();
      return tokenOf(TokenKind::kCharData, text_out);
    }
    if (!mustgetc(b)) return failed();
    switch (b) {
      case '/':
        return endTag();
      case '?':
        return procInst();
      case '!':
        return bang();
      default:
        break;
    }
    ungetc(b);
    return startTag();
  }

  // After "</".
  Result<TokenView> endTag() {
    TokenView t;
    t.Kind = TokenKind::kEndElement;
    unsigned char b;
    if (!nsname(t.Name)) {
      if (!err) fail("expected element name after </");
      return failed();
    }
    space();
    if (!mustgetc(b)) return failed();
    if (b != '>') {
      fail("invalid characters between </" + std::string(t.Name.Local) + " and >");
      return failed();
    }
    return t;
  }

  Result<TokenView> procInst() {
    auto target = name();
    if (!target) {
      if (!err) fail("expected target name after <?");
      return failed();
    }
    space();
    buf.clear();
    unsigned char b, b0 = 0;
    for (;;) {
      if (!mustgetc(b)) return failed();
      buf.push_back(static_cast<char>(b));
      if (b0 == '?' && b == '>') break;
      b0 = b;
    }
    buf.resize(buf.size() - 2);
    if (*target == "xml") {
      std::string ver = ProcInstParam("version", buf);
      if (!ver.empty() && ver != "1.0") {
        err = errors::New(
            ::fmt::format("xml: unsupported version {}; only version 1.0 is supported", gofmt::Quote(ver)));
        return failed();
      }
      std::string enc = ProcInstParam("encoding", buf);
      if (!enc.empty() && !strings::EqualFold(enc, "utf-8")) {
        if (!d->CharsetReader) {
          err = errors::New(
              ::fmt::format("xml: encoding {} declared but Decoder.CharsetReader is nil", gofmt::Quote(enc)));
          return failed();
        }
        auto next = d->CharsetReader(enc, *r);
        if (!next) {
          err = errors::New(
              ::fmt::format("xml: opening charset {}: {}", gofmt::Quote(enc), next.error().Message()));
          return failed();
        }
        if (!*next) throw std::logic_error("CharsetReader returned a nil Reader for charset " + enc);
        useSource(std::move(*next));
      }
    }
    TokenView t = tokenOf(TokenKind::kProcInst, buf);
    t.Target = *target;
    return t;
  }

  Result<TokenView> bang() {
    unsigned char b;
    if (!mustgetc(b)) return failed();
    if (b == '-') {
      if (!mustgetc(b)) return failed();
      if (b != '-') {
        fail("invalid sequence <!- not part of <!--");
        return failed();
      }
      buf.clear();
      unsigned char b0 = 0, b1 = 0;
      for (;;) {
        if (!mustgetc(b)) return failed();
        buf.push_back(static_cast<char>(b));
        if (b0 == '-' && b1 == '-') {
          if (b != '>') {
            fail("invalid sequence \"--\" not allowed in comments");
            return failed();
          }
          break;
        }
        b0 = b1;
        b1 = b;
      }
      buf.resize(buf.size() - 3);
      return tokenOf(TokenKind::kComment, buf);
    }
    if (b == '[') {
      static constexpr std::string_view kCDATA = "CDATA[";
      for (char want : kCDATA) {
        if (!mustgetc(b)) return failed();
        if (b != static_cast<unsigned char>(want)) {
          fail("invalid <![ sequence");
          return failed();
        }
      }
      if (!text(-1, true)) return failed();
      return tokenOf(TokenKind::kCharData, text_out);
    }
    // A directive: <!DOCTYPE ...>, <!ENTITY ...>. Quoted ">" and "<" do not count for nesting;
    // comments inside are dropped from the body.
    buf.clear();
    buf.push_back(static_cast<char>(b));
    unsigned char inquote = 0;
    int depth = 0;
    bool reprocess = false;
    for (;;) {
      if (!reprocess) {
        if (!mustgetc(b)) return failed();
        if (inquote == 0 && b == '>' && depth == 0) break;
      }
      reprocess = false;
      buf.push_back(static_cast<char>(b));
      if (inquote != 0) {
        if (b == inquote) inquote = 0;
      } else if (b == '\'' || b == '"') {
        inquote = b;
      } else if (b == '>') {
        --depth;
      } else if (b == '<') {
        static constexpr std::string_view kOpen = "!--";
        bool comment = true;
        for (size_t i = 0; i < kOpen.size(); ++i) {
          if (!mustgetc(b)) return failed();
          if (b != static_cast<unsigned char>(kOpen[i])) {
            buf.append(kOpen.substr(0, i));
            ++depth;
            reprocess = true;
            comment = false;
            break;
          }
        }
        if (!comment) continue;
        buf.pop_back();  // the "<" of the comment
        unsigned char c0 = 0, c1 = 0;
        for (;;) {
          if (!mustgetc(b)) return failed();
          if (c0 == '-' && c1 == '-' && b == '>') break;
          c0 = c1;
          c1 = b;
        }
      }
    }
    return tokenOf(TokenKind::kDirective, buf);
  }

  Result<TokenView> startTag() {
    TokenView t;
    t.Kind = TokenKind::kStartElement;
    if (!startTagInto(t)) return failed();
    t.Attr = attrs;
    return t;
  }

  bool startTagInto(TokenView& se) {
    if (!nsname(se.Name)) {
      if (!err) fail("expected element name after <");
      return false;
    }
    bool empty = false;
    unsigned char b;
    for (;;) {
      space();
      if (!mustgetc(b)) return false;
      if (b == '/') {
        empty = true;
        if (!mustgetc(b)) return false;
        if (b != '>') {
          fail("expected /> in element");
          return false;
        }
        break;
      }
      if (b == '>') break;
      ungetc(b);
      AttrView& a = attrs.emplace_back();
      if (!nsname(a.Name)) {
        if (!err) fail("expected attribute name in element");
        return false;
      }
      space();
      if (!mustgetc(b)) return false;
      if (b != '=') {
        if (d->Strict) {
          fail("attribute name without = in element");
          return false;
        }
        ungetc(b);
        a.Value = a.Name.Local;
      } else {
        space();
        if (!attrval()) return false;
        a.Value = text_out.data() == buf.data() ? arena.Keep(buf) : text_out;
      }
    }
    if (empty) closeLater(se.Name);
    return true;
  }

  // An attribute value into text_out.
  bool attrval() {
    unsigned char b;
    if (!mustgetc(b)) return false;
    if (b == '"' || b == '\'') return text(b, false);
    if (d->Strict) {
      fail("unquoted or missing attribute value in element");
      return false;
    }
    ungetc(b);
    buf.clear();
    for (;;) {
      if (!mustgetc(b)) return false;
      if (('a' <= b && b <= 'z') || ('A' <= b && b <= 'Z') || ('0' <= b && b <= '9') || b == '_' ||
          b == ':' || b == '-') {
        buf.push_back(static_cast<char>(b));
      } else {
        ungetc(b);
        text_out = buf;
        return true;
      }
    }
  }

  // ---- namespaces and nesting ----

  // Returns whether n.Space is then a text that lasts as long as the decoder (none, an interned
  // namespace name or a constant).
  [[gnu::always_inline]] bool translate(NameView& n, bool is_element) {
    if (n.Space.empty()) {
      if (!is_element || text::Same(n.Local, kXmlnsPrefix)) return true;
      const NsMemo& m = boundNs({});
      n.Space = m.bound ? m.uri : std::string_view(d->DefaultSpace);
      return m.bound;
    }
    if (text::Same(n.Space, kXmlnsPrefix)) return false;
    bool lasting = false;
    if (text::Same(n.Space, kXmlPrefix)) {
      n.Space = kXmlURL;
      lasting = true;
    }
    if (const NsMemo& m = boundNs(n.Space); m.bound) {
      n.Space = m.uri;
      return true;
    } else if (n.Space.empty()) {
      n.Space = d->DefaultSpace;
      return false;
    }
    return lasting;
  }

  // The binding of prefix in ns, remembered for the default namespace and for the last other
  // prefix asked for until ns changes: most names repeat one of the two.
  [[gnu::always_inline]] const NsMemo& boundNs(std::string_view prefix) {
    NsMemo& m = prefix.empty() ? ns_memo_default : ns_memo_other;
    if (!m.valid || !text::Same(m.prefix, prefix)) lookupNs(m, prefix);
    return m;
  }
  [[gnu::noinline]] void lookupNs(NsMemo& m, std::string_view prefix) {
    auto it = ns.find(prefix);
    m.prefix.assign(prefix);
    m.bound = it != ns.end();
    m.uri = m.bound ? it->second : std::string_view();
    m.valid = true;
  }
  void forgetNsMemo() {
    ns_memo_default.valid = false;
    ns_memo_other.valid = false;
  }

  void bind(std::string_view prefix, std::string_view uri) {
    if (auto it = ns.find(prefix); it != ns.end()) {
      it->second = uri;
    } else {
      ns.emplace(std::string(prefix), uri);
    }
  }

  StackEntry& pushEntry(StackKind kind, std::string_view a, std::string_view b) {
    StackEntry& e = stk.emplace_back();
    e.kind = kind;
    e.text = stack_text.size();
    e.space_len = a.size();
    e.len = a.size() + b.size();
    stack_text.append(a);
    stack_text.append(b);
    return e;
  }
  void popEntry() {
    stack_text.cut(stk.back().text);
    stk.pop_back();
  }
  std::string_view entrySpace(const StackEntry& e) const {
    if (e.space_at != nullptr) return {e.space_at, e.space_len};
    return stack_text.view(e.text, e.space_len);
  }
  std::string_view entryLocal(const StackEntry& e) const {
    const size_t n = e.len - e.space_len;
    if (e.local_at != nullptr) return {e.local_at, n};
    return stack_text.view(e.text + (e.space_at != nullptr ? 0 : e.space_len), n);
  }
  // Whether a text of the current token lasts as long as the decoder: it lies in the in-memory
  // input.
  bool inInput(std::string_view s) const { return direct != nullptr && direct->Holds(s.data(), s.size()); }

  void pushNs(std::string_view prefix) {
    auto it = ns.find(prefix);
    StackEntry& e = pushEntry(StackKind::kNs, {}, prefix);
    e.ok = it != ns.end();
    if (e.ok) e.uri = it->second;
  }

  // space_lasting: n.Space lasts as long as the decoder (translate's answer).
  void pushElement(const NameView& n, bool space_lasting) {
    StackEntry& e = stk.emplace_back();
    e.kind = StackKind::kStart;
    e.text = stack_text.size();
    e.space_len = n.Space.size();
    e.len = n.Space.size() + n.Local.size();
    if (space_lasting || inInput(n.Space)) {
      e.space_at = n.Space.data();
    } else {
      stack_text.append(n.Space);
    }
    if (inInput(n.Local)) {
      e.local_at = n.Local.data();
    } else {
      stack_text.append(n.Local);
    }
    ++depth;
  }

  bool popElement(TokenView& t) {
    const NameView n = t.Name;
    if (stk.empty() || stk.back().kind != StackKind::kStart) {
      fail("unexpected end element </" + std::string(n.Local) + ">");
      return false;
    }
    --depth;
    const StackEntry& s = stk.back();
    const std::string_view s_space = entrySpace(s), s_local = entryLocal(s);
    if (text::Same(s_local, n.Local) && text::Same(s_space, n.Space)) {
      popEntry();
      if (!stk.empty() && stk.back().kind == StackKind::kNs) popNamespaces();
      return true;
    }
    if (!text::Same(s_local, n.Local)) {
      if (!d->Strict) {
        closeLater(n);
        t.Name = NameView{arena.Keep(s_space), arena.Keep(s_local)};
        popEntry();
        popNamespaces();
        return true;
      }
      std::string msg = "element <" + std::string(s_local) + "> closed by </" + std::string(n.Local) + ">";
      popEntry();
      fail(std::move(msg));
      return false;
    }
    std::string msg = "element <" + std::string(s_local) + "> in space " + std::string(s_space) + "closed by </" +
                      std::string(n.Local) + "> in space " + std::string(n.Space);
    popEntry();
    fail(std::move(msg));
    return false;
  }

  // Undoes the bindings of the element just closed.
  void popNamespaces() {
    while (!stk.empty() && stk.back().kind == StackKind::kNs) {
      const StackEntry& s = stk.back();
      forgetNsMemo();
      const std::string_view prefix = entryLocal(s);
      if (s.ok) {
        bind(prefix, s.uri);
      } else if (auto it = ns.find(prefix); it != ns.end()) {
        ns.erase(it);
      }
      popEntry();
    }
  }

  std::optional<NameView> autoClose(const TokenView& t) {
    if (stk.empty() || stk.back().kind != StackKind::kStart) return std::nullopt;
    const std::string_view open = entryLocal(stk.back());
    for (const std::string& s : d->AutoClose) {
      if (strings::EqualFold(s, open)) {
        if (t.Kind != TokenKind::kEndElement || !strings::EqualFold(t.Name.Local, open)) {
          return NameView{arena.Keep(entrySpace(stk.back())), arena.Keep(open)};
        }
        break;
      }
    }
    return std::nullopt;
  }

  // The views of a token held back by lenient-mode closing, made the current token.
  TokenView heldView() {
    held = std::move(next_token);
    next_token.reset();
    attrs.clear();
    TokenView t;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, StartElement>) {
            t.Kind = TokenKind::kStartElement;
            t.Name = NameView{v.Name.Space, v.Name.Local};
            for (const Attr& a : v.Attr) attrs.push_back(AttrView{NameView{a.Name.Space, a.Name.Local}, a.Value});
            t.Attr = attrs;
          } else if constexpr (std::is_same_v<T, EndElement>) {
            t.Kind = TokenKind::kEndElement;
            t.Name = NameView{v.Name.Space, v.Name.Local};
          } else if constexpr (std::is_same_v<T, CharData>) {
            t = tokenOf(TokenKind::kCharData, v.Data.view());
          } else if constexpr (std::is_same_v<T, Comment>) {
            t = tokenOf(TokenKind::kComment, v.Data.view());
          } else if constexpr (std::is_same_v<T, ProcInst>) {
            t = tokenOf(TokenKind::kProcInst, v.Inst.view());
            t.Target = v.Target;
          } else {
            t = tokenOf(TokenKind::kDirective, v.Data.view());
          }
        },
        *held);
    return t;
  }

  // The error of the last failed read: a failure that does not end the decoder (end of input at
  // an end-of-scope mark, end of input inside an element), else err.
  const Error& lastError() const { return soft_err ? *soft_err : *err; }

  // The next token before translation: end of input at an end-of-scope mark, the token held back
  // by lenient-mode closing, or the next raw token.
  bool nextToken(TokenView& t) {
    if (!stk.empty() && stk.back().kind == StackKind::kEOF) {
      soft_err = EndOfInput();
      return false;
    }
    if (next_token) {
      t = heldView();
      return true;
    }
    return rawToken(t);
  }

  bool token(TokenView& t) {
    if (soft_err) soft_err.reset();
    if (!nextToken(t)) {
      if (IsEndOfInput(lastError()) && !stk.empty() && stk.back().kind != StackKind::kEOF) {
        soft_err = syntaxError("unexpected EOF");
      }
      return false;
    }
    if (!d->Strict) {
      if (auto closed = autoClose(t)) {
        // The token comes again after the end tag; owned, since reading on reuses its storage.
        next_token = t.Owned();
        if (auto* cd = std::get_if<CharData>(&*next_token)) cd->Data = cd->Data.Copy();
        if (auto* c = std::get_if<Comment>(&*next_token)) c->Data = c->Data.Copy();
        if (auto* pi = std::get_if<ProcInst>(&*next_token)) pi->Inst = pi->Inst.Copy();
        if (auto* dir = std::get_if<Directive>(&*next_token)) dir->Data = dir->Data.Copy();
        t = TokenView();
        t.Kind = TokenKind::kEndElement;
        t.Name = *closed;
      }
    }
    if (t.Kind == TokenKind::kStartElement) {
      for (const AttrView& a : t.Attr) {
        if (text::Same(a.Name.Space, kXmlnsPrefix)) {
          pushNs(a.Name.Local);
          bind(a.Name.Local, intern(a.Value));
          forgetNsMemo();
        }
        if (a.Name.Space.empty() && text::Same(a.Name.Local, kXmlnsPrefix)) {
          pushNs("");
          bind("", intern(a.Value));
          forgetNsMemo();
        }
      }
      const bool space_lasting = translate(t.Name, true);
      // t.Attr views attrs, or the held token's attributes copied into attrs.
      for (AttrView& a : attrs) translate(a.Name, false);
      if (d->MaxDepth > 0 && depth >= d->MaxDepth) {
        fail(::fmt::format("element nesting deeper than {} levels", d->MaxDepth));
        return false;
      }
      pushElement(t.Name, space_lasting);
    } else if (t.Kind == TokenKind::kEndElement) {
      translate(t.Name, true);
      if (!popElement(t)) return false;
    }
    return true;
  }
};

// ---- Decoder -------------------------------------------------------------------------------

Decoder::Decoder(std::string_view input) : s_(std::make_unique<State>()) {
  s_->d = this;
  s_->useSource(std::make_unique<StringSource>(input));
}

Decoder::Decoder(std::unique_ptr<Reader> source) : s_(std::make_unique<State>()) {
  if (!source) throw std::invalid_argument("xml::Decoder: null source");
  s_->d = this;
  s_->useSource(std::move(source));
}

Decoder::~Decoder() = default;

Decoder::Decoder(Decoder&& o) noexcept
    : Strict(o.Strict),
      AutoClose(std::move(o.AutoClose)),
      Entity(o.Entity),
      CharsetReader(std::move(o.CharsetReader)),
      DefaultSpace(std::move(o.DefaultSpace)),
      MaxDepth(o.MaxDepth),
      MaxInputBytes(o.MaxInputBytes),
      TypeFunc(std::move(o.TypeFunc)),
      s_(std::move(o.s_)) {
  if (s_) s_->d = this;
}

Decoder& Decoder::operator=(Decoder&& o) noexcept {
  if (this != &o) {
    Strict = o.Strict;
    AutoClose = std::move(o.AutoClose);
    Entity = o.Entity;
    CharsetReader = std::move(o.CharsetReader);
    DefaultSpace = std::move(o.DefaultSpace);
    MaxDepth = o.MaxDepth;
    MaxInputBytes = o.MaxInputBytes;
    TypeFunc = std::move(o.TypeFunc);
    s_ = std::move(o.s_);
    if (s_) s_->d = this;
  }
  return *this;
}

Result<TokenView> Decoder::ViewToken() {
  Result<TokenView> out(std::in_place);
  if (!s_->token(*out)) out = errors::Fail(s_->lastError());
  return out;
}

bool Decoder::NextView(TokenView& t) {
  return s_->token(t);
}

const Error& Decoder::LastError() const {
  return s_->lastError();
}

bool Decoder::TextThroughEnd(std::string_view& text) {
  return s_->textThroughEnd(text);
}

Result<TokenView> Decoder::RawViewToken() {
  if (s_->unmarshal_depth > 0) return errors::Fail(ErrRawToken());
  if (s_->soft_err) s_->soft_err.reset();
  Result<TokenView> out(std::in_place);
  if (!s_->rawToken(*out)) out = errors::Fail(s_->lastError());
  return out;
}

Result<xml::Token> Decoder::Token() {
  ZT_TRY(TokenView t, ViewToken());
  return t.Owned();
}

Result<xml::Token> Decoder::RawToken() {
  ZT_TRY(TokenView t, RawViewToken());
  return t.Owned();
}

int64_t Decoder::InputOffset() const {
  return s_->offset;
}

int64_t Decoder::Line() const {
  return s_->line;
}

void Decoder::PushEOF() {
  auto& stk = s_->stk;
  // Below the topmost start entry and the namespace entries that belong to it.
  size_t i = stk.size();
  while (i > 0 && stk[i - 1].kind != StackKind::kStart)
    --i;
  if (i == 0) throw std::logic_error("xml::Decoder::PushEOF without an open element");
  --i;
  while (i > 0 && stk[i - 1].kind == StackKind::kNs)
    --i;
  StackEntry mark;
  mark.kind = StackKind::kEOF;
  mark.text = i < stk.size() ? stk[i].text : s_->stack_text.size();
  stk.insert(stk.begin() + static_cast<std::ptrdiff_t>(i), mark);
}

bool Decoder::PopEOF() {
  auto& stk = s_->stk;
  if (stk.empty() || stk.back().kind != StackKind::kEOF) return false;
  stk.pop_back();
  return true;
}

void Decoder::EnterUnmarshal() {
  ++s_->unmarshal_depth;
}

void Decoder::LeaveUnmarshal() {
  --s_->unmarshal_depth;
}

void Decoder::StartCapture() {
  if (!s_->saved) s_->saved.emplace();
}

void Decoder::StopCapture() {
  s_->saved.reset();
}

bool Decoder::Capturing() const {
  return s_->saved.has_value();
}

const std::string& Decoder::Captured() const {
  static const std::string* const empty = new std::string;
  return s_->saved ? *s_->saved : *empty;
}

size_t Decoder::CaptureOffset() const {
  if (!s_->saved) return 0;
  size_t n = s_->saved->size();
  if (s_->next_byte >= 0 && n > 0) --n;
  return n;
}

const std::optional<Error>& Decoder::Err() const {
  return s_->err;
}

// ---- Writing -------------------------------------------------------------------------------

namespace {

template <class Out>
Status escapeTo(Out&& out, std::string_view s, bool escape_newline) {
  size_t last = 0;
  size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII other than the five markup characters stays as it is.
#if defined(__SSE2__)
    while (s.size() - i >= 16) {
      const unsigned other = ~plainOut16(load16(s.data() + i)) & 0xFFFF;
      if (other != 0) {
        i += static_cast<unsigned>(__builtin_ctz(other));
        break;
      }
      i += 16;
    }
    if (i == s.size()) break;
#endif
    if ((kByteClass[static_cast<unsigned char>(s[i])] & kPlainOut) != 0) {
      ++i;
      continue;
    }
    auto [r, width] = gofmt::DecodeRune(s.substr(i));
    size_t at = i;
    i += width;
    std::string_view esc;
    switch (r) {
      case '"':
        esc = "&#34;";
        break;
      case '\'':
        esc = "&#39;";
        break;
      case '&':
        esc = "&amp;";
        break;
      case '<':
        esc = "&lt;";
        break;
      case '>':
        esc = "&gt;";
        break;
      case '\t':
        esc = "&#x9;";
        break;
      case '\n':
        if (!escape_newline) continue;
        esc = "&#xA;";
        break;
      case '\r':
        esc = "&#xD;";
        break;
      default:
        if (!IsInCharacterRange(r) || (r == gofmt::kRuneError && width == 1)) {
          esc = "\xEF\xBF\xBD";
          break;
        }
        continue;
    }
    if (at > last) {
      auto st = out(s.substr(last, at - last));
      if (!st) return st;
    }
    auto st = out(esc);
    if (!st) return st;
    last = i;
  }
  if (last < s.size()) return out(s.substr(last));
  return {};
}

}  // namespace

Status EscapeText(Writer& w, std::string_view s) {
  return EscapeText(w, s, true);
}

size_t PlainPrefix(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  while (s.size() - i >= 16) {
    const unsigned other = ~plainOut16(load16(s.data() + i)) & 0xFFFF;
    if (other != 0) return i + static_cast<unsigned>(__builtin_ctz(other));
    i += 16;
  }
#endif
  while (i < s.size() && (kByteClass[static_cast<unsigned char>(s[i])] & kPlainOut) != 0) ++i;
  return i;
}

Status EscapeText(Writer& w, std::string_view s, bool escape_newline) {
  return escapeTo([&w](std::string_view part) { return w.Write(part); }, s, escape_newline);
}

void AppendEscaped(std::string& out, std::string_view s, bool escape_newline) {
  (void)escapeTo(
      [&out](std::string_view part) -> Status {
        out.append(part);
        return {};
      },
      s, escape_newline);
}

Status EmitCDATA(Writer& w, std::string_view s) {
  if (s.empty()) return {};
  ZT_CHECK(w.Write("<![CDATA["));
  for (;;) {
    size_t k = s.find("]]>");
    if (k == std::string_view::npos) break;
    if (k > 0) ZT_CHECK(w.Write(s.substr(0, k)));
    ZT_CHECK(w.Write("]]]]><![CDATA[>"));
    s.remove_prefix(k + 3);
  }
  if (!s.empty()) ZT_CHECK(w.Write(s));
  return w.Write("]]>");
}

}  // namespace zt::trelkit::trel25::xml
