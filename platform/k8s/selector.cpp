#include "platform/k8s/selector.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/strings/strings.h"

namespace zt::platform::k8s {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ValidLabelText(std::string_view s, bool key) {
  if (s.size() > (key ? 316u : 63u)) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || (key && c == '/');
    if (!ok) return false;
  }
  return !key || !s.empty();
}

// Splits at commas outside parentheses.
Result<std::vector<std::string_view>> SplitTop(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth < 0) return errors::Failf("unable to parse requirement: unbalanced \")\"");
    if (text[i] == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return errors::Failf("unable to parse requirement: unbalanced \"(\"");
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

Result<LabelSelector> LabelSelector::Parse(std::string_view text) {
  LabelSelector sel;
  text = Trim(text);
  if (text.empty()) return sel;
  auto parts = SplitTop(text);
  if (!parts) return errors::Fail(parts.error());
  for (auto raw : *parts) {
    auto part = Trim(raw);
    if (part.empty()) return errors::Failf("unable to parse requirement: empty requirement in {:?}", std::string(text));
    Requirement r;
    auto bad = [&](std::string_view what) {
      return errors::Failf("unable to parse requirement: {}: {:?}", what, std::string(part));
    };
    if (part.front() == '!') {
      r.key = std::string(Trim(part.substr(1)));
      r.op = Op::kDoesNotExist;
    } else if (auto p = part.find("!="); p != std::string_view::npos) {
      r.key = std::string(Trim(part.substr(0, p)));
      r.op = Op::kNotEquals;
      r.values = {std::string(Trim(part.substr(p + 2)))};
    } else if (auto p = part.find("=="); p != std::string_view::npos) {
      r.key = std::string(Trim(part.substr(0, p)));
      r.op = Op::kEquals;
      r.values = {std::string(Trim(part.substr(p + 2)))};
    } else if (auto p = part.find('='); p != std::string_view::npos) {
      r.key = std::string(Trim(part.substr(0, p)));
      r.op = Op::kEquals;
      r.values = {std::string(Trim(part.substr(p + 1)))};
    } else if (auto open = part.find('('); open != std::string_view::npos) {
      if (part.back() != ')') return bad("missing \")\"");
      auto head = Trim(part.substr(0, open));
      auto sp = head.find_last_of(" \t");
      if (sp == std::string_view::npos) return bad("missing operator");
      auto op = Trim(head.substr(sp + 1));
      r.key = std::string(Trim(head.substr(0, sp)));
      if (op == "in") {
        r.op = Op::kIn;
      } else if (op == "notin") {
        r.op = Op::kNotIn;
      } else {
        return bad("unknown operator");
      }
      auto inner = part.substr(open + 1, part.size() - open - 2);
      size_t start = 0;
      for (size_t i = 0; i <= inner.size(); ++i) {
        if (i == inner.size() || inner[i] == ',') {
          r.values.emplace_back(Trim(inner.substr(start, i - start)));
          start = i + 1;
        }
      }
      if (r.op == Op::kIn && r.values.size() == 1 && r.values[0].empty()) return bad("empty value set");
    } else {
      r.key = std::string(part);
      r.op = Op::kExists;
    }
    if (!ValidLabelText(r.key, true)) return bad("invalid label key");
    for (auto& v : r.values) {
      if (!ValidLabelText(v, false)) return bad("invalid label value");
    }
    std::sort(r.values.begin(), r.values.end());
    sel.reqs_.push_back(std::move(r));
  }
  std::stable_sort(sel.reqs_.begin(), sel.reqs_.end(), [](auto& a, auto& b) { return a.key < b.key; });
  return sel;
}

LabelSelector LabelSelector::FromMap(const std::map<std::string, std::string>& labels) {
  LabelSelector sel;
  for (auto& [k, v] : labels) sel.reqs_.push_back({k, Op::kEquals, {v}});
  return sel;
}

bool LabelSelector::Matches(const std::map<std::string, std::string>& labels) const {
  for (auto& r : reqs_) {
    auto it = labels.find(r.key);
    bool has = it != labels.end();
    auto in = [&] { return has && std::find(r.values.begin(), r.values.end(), it->second) != r.values.end(); };
    switch (r.op) {
      case Op::kEquals:
      case Op::kIn:
        if (!in()) return false;
        break;
      case Op::kNotEquals:
      case Op::kNotIn:
        if (in()) return false;
        break;
      case Op::kExists:
        if (!has) return false;
        break;
      case Op::kDoesNotExist:
        if (has) return false;
        break;
    }
  }
  return true;
}

std::string LabelSelector::String() const {
  std::string out;
  for (auto& r : reqs_) {
    if (!out.empty()) out += ',';
    switch (r.op) {
      case Op::kEquals: out += r.key + "=" + r.values[0]; break;
      case Op::kNotEquals: out += r.key + "!=" + r.values[0]; break;
      case Op::kIn: out += fmt::format("{} in ({})", r.key, fmt::join(r.values, ",")); break;
      case Op::kNotIn: out += fmt::format("{} notin ({})", r.key, fmt::join(r.values, ",")); break;
      case Op::kExists: out += r.key; break;
      case Op::kDoesNotExist: out += "!" + r.key; break;
    }
  }
  return out;
}

Result<FieldSelector> FieldSelector::Parse(std::string_view text) {
  FieldSelector sel;
  text = Trim(text);
  if (text.empty()) return sel;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') continue;
    auto part = Trim(text.substr(start, i - start));
    start = i + 1;
    Requirement r;
    size_t p, len;
    if ((p = part.find("!=")) != std::string_view::npos) {
      r.equals = false;
      len = 2;
    } else if ((p = part.find("==")) != std::string_view::npos) {
      r.equals = true;
      len = 2;
    } else if ((p = part.find('=')) != std::string_view::npos) {
      r.equals = true;
      len = 1;
    } else {
      return errors::Failf("invalid selector: {:?}; can't understand {:?}", std::string(text), std::string(part));
    }
    r.field = std::string(Trim(part.substr(0, p)));
    r.value = std::string(Trim(part.substr(p + len)));
    if (r.field.empty()) {
      return errors::Failf("invalid selector: {:?}; can't understand {:?}", std::string(text), std::string(part));
    }
    sel.reqs_.push_back(std::move(r));
  }
  return sel;
}

bool FieldSelector::Matches(const Object& obj) const {
  for (auto& r : reqs_) {
    auto v = FieldText(obj, r.field).value_or("");
    if ((v == r.value) != r.equals) return false;
  }
  return true;
}

std::string FieldSelector::String() const {
  return strings::Join(reqs_, ",", [](const auto& r) { return r.field + (r.equals ? "=" : "!=") + r.value; });
}

}  // namespace zt::platform::k8s
