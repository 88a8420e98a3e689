/*
 * Prepares a page's HTML for a Content Security Policy using a light text scanner.
 * inline_script_texts collects the bodies of script elements without src, skipping comments.
 * policy_with_script_hashes adds quoted hashes to script-src, or derives script-src from
 * default-src. insert_csp_meta places the policy as a meta element after the opening head tag, or
 * near the start of the text.
 */
#include "shell/csp.h"

#include <cctype>

namespace tavrin::shell {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// word must already be lowercase because only s is folded; a word running past the end never
// matches.
bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True when an element named `name` opens at pos ("<name" then a space, "/" or ">").
bool tag_opens(std::string_view s, std::size_t pos, std::string_view name) {
  if (pos >= s.size() || s[pos] != '<' || !starts_with_ci(s, pos + 1, name)) return false;
  std::size_t after = pos + 1 + name.size();
  // A name at the very end of the text does not count as an open tag, and "<header>" does not
  // match head because 'e' follows the name.
  return after < s.size() && (is_space(s[after]) || s[after] == '>' || s[after] == '/');
}

// end stays npos when no '>' closes the tag; has_src is set for a src attribute with or without a
// value, in any letter case.
struct Tag {
  std::size_t end = std::string_view::npos;  // index just past '>'
  bool has_src = false;
};

// Reads the attributes of a tag whose name ends at `pos`; quoted values may hold '>'.
Tag read_tag(std::string_view s, std::size_t pos) {
  Tag tag;
  std::size_t i = pos;
  while (i < s.size()) {
    char c = s[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    std::size_t name_start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name;
    for (std::size_t k = name_start; k < i; ++k) name += lower(s[k]);
    if (name == "src") tag.has_src = true;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        // An unterminated quote runs to the end of the text, leaving end at npos.
        char q = s[i++];
        while (i < s.size() && s[i] != q) ++i;
        if (i < s.size()) ++i;
      } else {
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      }
    }
  }
  return tag;
}

std::size_t find_ci(std::string_view s, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= s.size(); ++i) {
    if (starts_with_ci(s, i, word)) return i;
  }
  return std::string_view::npos;
}

// Position of the first element named `name` outside comments, or npos.
std::size_t first_tag(std::string_view s, std::string_view name) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An unclosed comment hides everything after it, so no tag is found.
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t close = s.find("-->", i + 4);
      if (close == std::string_view::npos) return std::string_view::npos;
      // i lands on the final '>' of "-->", and the loop's ++i steps past it.
      i = close + 2;
      continue;
    }
    if (tag_opens(s, i, name)) return i;
  }
  return std::string_view::npos;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string directive_name(std::string_view directive) {
  std::string name;
  for (char c : directive) {
    if (is_space(c)) break;
    name += lower(c);
  }
  return name;
}

std::string escape_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_script_texts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while (i < html.size()) {
    // Comment text is skipped so that a commented-out script is not collected.
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (!tag_opens(html, i, "script")) {
      ++i;
      continue;
    }
    Tag tag = read_tag(html, i + 7);
    // A script tag or body left unclosed stops the scan, and the scripts found so far are
    // returned.
    if (tag.end == std::string_view::npos) break;
    std::size_t close = find_ci(html, "</script", tag.end);
    if (close == std::string_view::npos) break;
    if (!tag.has_src) scripts.emplace_back(html.substr(tag.end, close - tag.end));
    // i + 8 is just past "</script"; the closing tag's '>' is then passed over as ordinary text.
    i = close + 8;
  }
  return scripts;
}

std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // The <= lets an empty policy still run once; empty pieces from doubled or trailing semicolons
  // are dropped.
  while (start <= policy.size()) {
    std::size_t semi = policy.find(';', start);
    std::string part = trim(policy.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (!part.empty()) directives.push_back(std::move(part));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  std::string quoted;
  for (const std::string& h : hashes) quoted += " '" + h + "'";

  // With no hashes, the directives pass through unchanged, only rejoined with "; ".
  bool done = hashes.empty();
  for (std::string& d : directives) {
    // Only the first script-src directive gets the hashes.
    if (!done && directive_name(d) == "script-src") {
      d += quoted;
      done = true;
    }
  }
  // Without script-src, a new script-src copies default-src's sources plus the hashes; for
  // example, "default-src 'self'" with hash h adds "script-src 'self' 'h'". If neither directive
  // exists, the hashes are not added.
  if (!done) {
    for (const std::string& d : directives) {
      if (directive_name(d) == "default-src") {
        directives.push_back("script-src" + d.substr(std::string("default-src").size()) + quoted);
        done = true;
        break;
      }
    }
  }
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string insert_csp_meta(std::string_view html, std::string_view policy) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_attribute(policy) + "\">";
  std::size_t at = 0;
  if (html.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;

  std::size_t head = first_tag(html, "head");
  std::size_t script = first_tag(html, "script");
  Tag head_tag;
  if (head != std::string_view::npos) head_tag = read_tag(html, head + 5);
  // The meta goes right after the head tag only when no script element comes before head, so every
  // script comes after the policy.
  if (head != std::string_view::npos && head_tag.end != std::string_view::npos &&
      (script == std::string_view::npos || script > head)) {
    at = head_tag.end;
  } else {
    // Before any element: the parser opens the head for the meta itself.
    std::size_t p = at;
    while (p < html.size() && is_space(html[p])) ++p;
    // After a doctype, the meta follows it; otherwise it goes at the very start, after any byte
    // order mark.
    if (starts_with_ci(html, p, "<!doctype")) {
      std::size_t close = html.find('>', p);
      if (close != std::string_view::npos) at = close + 1;
    }
  }
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, at));
  out += meta;
  out.append(html.substr(at));
  return out;
}

}  // namespace tavrin::shell
