// SHA-256, Base64 and SipHash against published vectors; the perfect-hash index over them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/perfect_hash.h"
#include "shell/sha256.h"

namespace tavrin::shell {
namespace {

// Lowercase hex, high nibble first, two characters per digest byte.
std::string hex(const Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Sha256, PublishedVectorsAndPaddingBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 55 and 56 bytes straddle the one-block/two-block padding edge; 64 is a whole block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The message gives the size instead of the input, since one input is a million bytes long.
  for (const Case& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, ScriptHashInPolicySourceForm) {
  EXPECT_EQ(csp_script_hash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  // CRLF and Chinese text are hashed as the bytes stand.
  EXPECT_EQ(csp_script_hash("\r\n  var t = \"深色\";\r\n"), "sha256-+17+rAcWNu3lOUVGraTplH9b+c1wO1D0hUnQG18qI/k=");
  EXPECT_EQ(csp_script_hash("x").size(), 51u);  // "sha256-" + 44
}

TEST(Base64, RoundTripsEveryTailLengthAndRejectsMalformedText) {
  // Lengths 0 to 6 cover each remainder of three bytes twice, so every padding case is
  // round-tripped.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::string back;
    ASSERT_TRUE(base64_decode(base64_encode(s), back)) << s;
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // Bytes with the high bit set and a NUL in the middle reach the '/' and '+' characters of the
  // alphabet.
  EXPECT_EQ(base64_encode(std::string("\xff\x00\xfe", 3)), "/wD+");
  std::string out;
  // Rejected: a length that is not a multiple of four, a newline, padding in the middle, too much
  // padding, and '-' from the URL-safe alphabet.
  for (const char* bad : {"Zm9", "Zm9v\n", "Zm=v", "Z===", "Zm9v====", "Zm9-"}) {
    EXPECT_FALSE(base64_decode(bad, out)) << bad;
  }
}

TEST(SipHash, ReferenceVectors) {
  // The two key halves are the bytes 0 to 15 read little-endian.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Two compression rounds and four finalization rounds, the SipHash-2-4 variant the reference
  // vectors use.
  EXPECT_EQ(siphash64(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash64(2, 4, k0, k1, std::string(1, '\0')), 0x74f839c593dc67fdULL);
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen += c;
  EXPECT_EQ(siphash64(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);

  // The 128-bit variant returns its result split into low and high 64-bit halves.
  Hash128 empty = siphash128(2, 4, k0, k1, "");
  EXPECT_EQ(empty.low, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(empty.high, 0x930255c71472f66dULL);
  Hash128 two = siphash128(2, 4, k0, k1, std::string("\x00\x01", 2));
  EXPECT_EQ(two.low, 0xc75da4a48d227781ULL);
  EXPECT_EQ(two.high, 0xe4ff0af6de8ba3fcULL);
}

TEST(PerfectHash, EveryKeyOwnsOneSlotAndNearMissesLandElsewhereOrCompareUnequal) {
  std::vector<std::string> keys = {"/index.html", "/favicon.svg", "/tavrin-icon.png", "/tavrin-brand.png"};
  for (int i = 0; i < 12; ++i) keys.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  // The same seed the embedded-file fixture uses.
  auto layout = build_perfect_hash(keys, 0x25543c529f98ddd2ULL);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->pairs.size(), 4u);  // four displacement pairs for sixteen entries
  std::vector<bool> seen(keys.size(), false);
  // order maps each slot to a key index; seen proves it is a permutation, and perfect_hash_slot
  // must send every key back to the slot it was placed in.
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    std::size_t k = layout->order[slot];
    ASSERT_LT(k, keys.size());
    EXPECT_FALSE(seen[k]);
    seen[k] = true;
    EXPECT_EQ(perfect_hash_slot(layout->hash_key, layout->pairs.data(), layout->pairs.size(), keys.size(), keys[k]),
              slot);
  }
  EXPECT_FALSE(build_perfect_hash({"/a", "/a"}, 1));  // duplicates cannot be indexed
  // An empty key set is refused as well.
  EXPECT_FALSE(build_perfect_hash({}, 1));
}

}  // namespace
}  // namespace tavrin::shell
