// Inline-script discovery, policy hashes and the placement of the policy tag, on ugly pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/csp.h"

namespace tavrin::shell {
namespace {

using Texts = std::vector<std::string>;

// Texts come back exactly as stored, CRLF included. Closing tags match in any case, even with a
// space before '>'. Scripts with a src attribute contribute nothing, and commented-out or unclosed
// scripts are skipped. An empty inline script still yields one empty text.
TEST(InlineScripts, FoundExactlyAsStoredAndOnlyWithoutSrc) {
  struct Case {
    const char* name;
    std::string html;
    Texts scripts;
  };
  const Case cases[] = {
      {"plain", "<head><script>a()</script></head>", {"a()"}},
      {"upper case tags, CRLF kept", "<HEAD><SCRIPT>\r\n b();\r\n</Script ></HEAD>", {"\r\n b();\r\n"}},
      {"external script has no hash", "<script type=\"module\" crossorigin src=\"/assets/x.js\"></script>", {}},
      {"src unquoted and upper case", "<script SRC=/x.js></script><script>c</script>", {"c"}},
      {"data-src is not src", "<script data-src=\"/x.js\">d</script>", {"d"}},
      {"'>' inside a quoted attribute", "<script nonce=\"a>b\" type='x>y'>e</script>", {"e"}},
      {"commented-out script", "<!-- <script>hidden()</script> --><script>f</script>", {"f"}},
      {"<scripts> is another element", "<scripts>g</scripts><script>h</script>", {"h"}},
      {"empty inline script", "<script></script>", {""}},
      {"unclosed script ignored", "<script>i()", {}},
      {"Chinese text", "<script>t=\"深色\"</script>", {"t=\"深色\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(inline_script_texts(c.html), c.scripts) << c.name;
}

// Hashes are appended to an existing script-src, whose directive name may be in any case and is
// kept as written. Without script-src but with default-src, a new script-src copying default-src's
// sources plus the hashes is added at the end: case three yields script-src 'self' data: and both
// hashes. Separators become "; " and outer spaces are trimmed. With no hashes or neither
// directive, the policy is unchanged.
TEST(PolicyHashes, JoinScriptSrcOrAFreshOneFromDefaultSrc) {
  const Texts hashes = {"sha256-AAA=", "sha256-BBB="};
  struct Case {
    const char* policy;
    Texts hashes;
    const char* expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'", hashes,
       "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
      {"default-src 'self' data:;img-src data:", hashes,
       "default-src 'self' data:; img-src data:; script-src 'self' data: 'sha256-AAA=' 'sha256-BBB='"},
      {"img-src data:", hashes, "img-src data:"},
      {"  SCRIPT-SRC 'self' ; ", {"sha256-C="}, "SCRIPT-SRC 'self' 'sha256-C='"},
  };
  for (const Case& c : cases) EXPECT_EQ(policy_with_script_hashes(c.policy, c.hashes), c.expected) << c.policy;
}

// The tag goes right after an opening head tag only when that head precedes every script and sits
// outside comments. Otherwise it goes after a doctype, or at the very start but still after a
// UTF-8 byte order mark. A header tag is not taken for head.
TEST(PolicyMeta, GoesBeforeEveryScriptOfThePage) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">";
  struct Case {
    const char* name;
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"right after the head tag", "<!doctype html><html><head lang=x><script>a</script></head></html>",
       "<!doctype html><html><head lang=x>" + meta + "<script>a</script></head></html>"},
      {"<header> is not the head", "<!DOCTYPE html><body><header>x</header></body>",
       "<!DOCTYPE html>" + meta + "<body><header>x</header></body>"},
      {"a script before the head", "<!doctype html><script>early()</script><head></head>",
       "<!doctype html>" + meta + "<script>early()</script><head></head>"},
      {"no doctype, no head", "<p>hi</p>", meta + "<p>hi</p>"},
      {"byte order mark stays first", "\xEF\xBB\xBF<p>hi</p>", "\xEF\xBB\xBF" + meta + "<p>hi</p>"},
      {"head inside a comment does not count", "<!-- <head> --><script>s</script><head></head>",
       meta + "<!-- <head> --><script>s</script><head></head>"},
  };
  for (const Case& c : cases) EXPECT_EQ(insert_csp_meta(c.html, "default-src 'self'"), c.expected) << c.name;
}

// Quotes, angle brackets and ampersands become entities, so the policy text cannot close the
// content attribute early.
TEST(PolicyMeta, AttributeTextIsEscaped) {
  EXPECT_EQ(insert_csp_meta("<head></head>", "a \"b\" <c> & d"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a &quot;b&quot; &lt;c&gt; &amp; d\"></head>");
}

}  // namespace
}  // namespace tavrin::shell
