#pragma once
// The content security policy of the served pages. The window's engine cannot set headers on
// replies of its own scheme, so the policy travels as a <meta http-equiv> tag placed before any
// script of the page, and inline scripts are allowed by their SHA-256 hashes only.
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

// The exact text of every inline script of a page (a <script> without a src attribute), in
// document order; scripts inside HTML comments are not counted.
std::vector<std::string> inline_script_texts(std::string_view html);

// The policy with each hash ("sha256-…") added, quoted, to its script-src directive. Without a
// script-src the hashes join a new one built from default-src; with neither, the policy stays
// as it is (nothing restricts scripts then).
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hashes);

// The page with <meta http-equiv="Content-Security-Policy" content="…"> inserted right after
// its <head> tag, or, when a script comes before the head or there is no head, right after the
// doctype, so that no script of the page runs before the policy is in force.
std::string insert_csp_meta(std::string_view html, std::string_view policy);

}  // namespace tavrin::shell
