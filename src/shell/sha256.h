#pragma once
// SHA-256 and Base64, kept here so that the build tool that hashes the inline scripts and the
// program that checks them share one implementation without any further library.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::shell {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);

// Standard alphabet with padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, padding required, no white space. Nothing on bad input.
bool base64_decode(std::string_view text, std::string& out);

// A script hash in the source form of a content security policy: "sha256-" + Base64 of the digest.
std::string csp_script_hash(std::string_view script_text);

}  // namespace tavrin::shell
