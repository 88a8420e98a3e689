// Look-up, fallbacks and serving of the embedded files, on a small fixture table and on the
// table the build generated.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/csp.h"
#include "shell/embedded_files.h"
#include "shell/sha256.h"

namespace tavrin::shell {
namespace {

// Packs text with Brotli at quality 5 and the default window, the same packed form the table
// entries carry; a failed compression counts as a test failure, not an exception.
std::string brotli(const std::string& text) {
  // The capacity is the encoder's worst-case bound plus 16 bytes of slack; the call reads it
  // through &size and overwrites it with the bytes actually written, which the resize below then
  // keeps.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// One inline theme script and one external module script: only the inline one is hashed, so the
// page's policy should gain exactly one hash.
const char* const INDEX_HTML =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<script>document.documentElement.dataset.theme = \"dark\";</script>"
    "<script type=\"module\" src=\"/assets/index.js\"></script></head><body><div id=\"root\"></div></body></html>";

// A table built the way the generator builds it, from (path, content) pairs.
struct FixtureTable {
  // Paths in the map's sorted order; the layout's order values are indices into this vector.
  std::vector<std::string> paths;
  // A deque, so push_back never moves the strings already stored and the data pointers kept in
  // files stay valid while later entries are added.
  std::deque<std::string> packed;
  // Entries in slot order; table points into this vector, so nothing may be added after table is
  // built.
  std::vector<EmbeddedFile> files;
  std::vector<Displacement> pairs;
  // table and hashes hold raw pointers into the members above, so a copy of a FixtureTable would
  // still point into the original's storage.
  EmbeddedTable table{};
  // page_hash_text owns the hash strings; page_hash_ptrs is filled only after every text is in
  // place, so later growth of page_hash_text cannot leave its c_str pointers dangling.
  std::vector<std::string> page_hash_text;
  std::vector<const char*> page_hash_ptrs;
  std::vector<PageScriptHashes> pages;
  Displacement page_pair{0, 0};
  ScriptHashTable hashes{};

  // Index the paths, store each file's packed bytes at the slot its path hashes to, then record
  // the hashes of the start page's inline scripts; content must hold "/index.html" or at() throws.
  explicit FixtureTable(const std::map<std::string, std::string>& content) {
    for (const auto& [path, text] : content) paths.push_back(path);
    // The fixed seed keeps the layout the same on every run; an empty or duplicated key set makes
    // the result false, as the hash tests show.
    auto layout = build_perfect_hash(paths, 0x25543c529f98ddd2ULL);
    EXPECT_TRUE(layout);
    pairs = layout->pairs;
    // order[slot] names the path placed at that slot, so files[slot] is the entry a look-up of
    // that path lands on.
    for (std::size_t slot = 0; slot < paths.size(); ++slot) {
      const std::string& path = paths[layout->order[slot]];
      const std::string& text = content.at(path);
      packed.push_back(brotli(text));
      files.push_back(EmbeddedFile{path.c_str(), reinterpret_cast<const unsigned char*>(packed.back().data()),
                                   packed.back().size(), text.size()});
    }
    table = EmbeddedTable{layout->hash_key, pairs.data(), pairs.size(), files.data(), files.size()};
    // Only /index.html gets recorded hashes, so every other page in this fixture has none, as the
    // /about case relies on.
    for (const std::string& s : inline_script_texts(content.at("/index.html"))) page_hash_text.push_back(csp_script_hash(s));
    for (const std::string& h : page_hash_text) page_hash_ptrs.push_back(h.c_str());
    pages.push_back(PageScriptHashes{"/index.html", page_hash_ptrs.data(), page_hash_ptrs.size()});
    // The script-hash table has one page entry and one displacement pair; its remaining fields are
    // set as written.
    hashes = ScriptHashTable{nullptr, 0, 7, &page_pair, 1, pages.data(), pages.size()};
  }
};

// Covers a page behind a folder index, a page reached without its ending, non-ASCII script text,
// binary data and an empty file; the PNG entry passes its length so the two trailing NULs are kept
// instead of ending the string.
const std::map<std::string, std::string> SITE = {
    {"/index.html", INDEX_HTML},
    {"/about.html", "<html><head></head><body>about</body></html>"},
    {"/docs/index.html", "<html><head></head><body>docs</body></html>"},
    {"/assets/index.js", "console.log('主脚本');"},
    {"/assets/index.css", "body{color:red}"},
    {"/tavrin-icon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/empty.txt", ""},
};

// script-src is the directive that receives a page's hashes; the other directives are expected
// back unchanged.
const char* const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// find_embedded is the exact look-up: every stored path finds its own entry, and nothing else
// does.
TEST(EmbeddedFiles, LookUpIsExactAndAddsTheLeadingSlash) {
  FixtureTable f(SITE);
  for (const std::string& p : f.paths) {
    const EmbeddedFile* hit = find_embedded(f.table, p);
    ASSERT_NE(hit, nullptr) << p;
    EXPECT_EQ(std::string(hit->path), p);
  }
  // A path without the leading slash is looked up as if it had one.
  ASSERT_NE(find_embedded(f.table, "assets/index.js"), nullptr);
  // A truncated name, a different case, a trailing space, an empty path and a bare slash all miss;
  // find_embedded has no fallbacks of its own.
  for (const char* miss : {"/assets/index.j", "/Assets/index.js", "/index.HTML", "/index.html ", "", "/"}) {
    EXPECT_EQ(find_embedded(f.table, miss), nullptr) << miss;
  }
  // A path longer than MAX_EMBEDDED_PATH_BYTES misses, whatever its content.
  EXPECT_EQ(find_embedded(f.table, "/" + std::string(MAX_EMBEDDED_PATH_BYTES + 5, 'a')), nullptr);
}

// The order the cases show: the exact path, then the path plus ".html", then the folder's
// index.html, and last the start page.
TEST(EmbeddedFiles, RequestsFallBackToPagesAndFinallyToTheStartPage) {
  FixtureTable f(SITE);
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/index.js", "/assets/index.js"},
      {"assets/index.css", "/assets/index.css"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/records/42", "/index.html"},        // a route of the single-page front end
      {"/ASSETS/index.js", "/index.html"},   // case matters
      {"/assets/", "/index.html"},           // a folder without its own index
  };
  // Never null here, since the fixture has a start page to fall back to.
  for (const Case& c : cases) {
    const EmbeddedFile* hit = resolve_request(f.table, c.request);
    ASSERT_NE(hit, nullptr) << c.request;
    EXPECT_STREQ(hit->path, c.served) << c.request;
  }
}

// serve_request resolves the path, unpacks the bytes and picks a content type; pages also get the
// policy as a meta tag.
TEST(EmbeddedFiles, ServesPagesWithThePolicyAndOtherFilesUntouched) {
  FixtureTable f(SITE);
  auto page = serve_request(f.table, f.hashes, POLICY, "/some/route");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  // The hash of the inline theme script, in the quoted form a policy source list uses.
  const std::string theme_hash = "'sha256-RH/36EFn2TnZtn39Gf6aq1rnKqEXnEQbfAXoYkwhRP0='";
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src 'self' " +
                           theme_hash + "; style-src 'self' 'unsafe-inline'\">";
  // The meta must come straight after "<head>", before the charset meta and before any script.
  EXPECT_NE(page->body.find("<head>" + meta + "<meta charset"), std::string::npos) << page->body;

  auto css = serve_request(f.table, f.hashes, POLICY, "/assets/index.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->content_type, "text/css");
  EXPECT_EQ(css->body, "body{color:red}");

  // A page without its own hashes still gets the policy, with script-src unchanged.
  auto about = serve_request(f.table, f.hashes, POLICY, "/about");
  ASSERT_TRUE(about);
  // With no hashes recorded for this page, script-src is still exactly 'self'.
  EXPECT_NE(about->body.find("content=\"default-src 'self'; script-src 'self'; style-src"), std::string::npos);

  auto png = serve_request(f.table, f.hashes, POLICY, "/tavrin-icon.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->body, SITE.at("/tavrin-icon.png"));  // binary content with NULs survives

  auto empty = serve_request(f.table, f.hashes, POLICY, "/empty.txt");
  ASSERT_TRUE(empty) << empty.error();
  // An empty file unpacks to an empty body, not to an error.
  EXPECT_EQ(empty->body, "");
}

// content_type_for goes by the last ending: ".js.map" counts as a map file, and a name with no
// ending gets the generic binary type.
TEST(EmbeddedFiles, ContentTypesByEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},   {"/a/b.js", "text/javascript"},    {"/x.css", "text/css"},
      {"/i.png", "image/png"},        {"/v.svg", "image/svg+xml"},        {"/m.mjs", "text/javascript"},
      {"/f.woff2", "font/woff2"},     {"/noending", "application/octet-stream"},
      {"/json.js.map", "application/json"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(EmbeddedFiles, DamagedOrMissingDataIsAnErrorNotAPage) {
  FixtureTable f(SITE);
  // A copy of the entry whose data points at junk; the table's own entry is left untouched.
  EmbeddedFile broken = *find_embedded(f.table, "/assets/index.js");
  const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  broken.data = junk;
  broken.size = sizeof junk;
  auto r = decompress(broken);
  ASSERT_FALSE(r);
  // The error names the path of the damaged file.
  EXPECT_EQ(r.error(), "内嵌文件已损坏，无法解压：/assets/index.js");

  EmbeddedFile wrong_size = *find_embedded(f.table, "/assets/index.js");
  // The unpacked length must equal unpacked_size exactly; one byte short counts as damage.
  wrong_size.unpacked_size += 1;
  EXPECT_FALSE(decompress(wrong_size));

  // A table without a start page has nothing to fall back to.
  FixtureTable other({{"/index.html", "<p>x</p>"}, {"/a.js", "1"}});
  // The copy keeps the fixture's pointers; with count 0 every look-up misses, so even the existing
  // /a.js cannot be served and the fallback fails on the start page.
  EmbeddedTable no_index = other.table;
  no_index.count = 0;
  auto none = serve_request(no_index, other.hashes, POLICY, "/a.js");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "内嵌页面缺失：/index.html");
}

// The table this build generated: every file is reachable, unpacks to its declared size, and every
// page's recorded hashes are those of its inline scripts as stored.
TEST(GeneratedTable, EveryFileIsReachableAndPagesCarryTheirScriptHashes) {
  ASSERT_GT(EMBEDDED_ASSETS.count, 0u);
  ASSERT_NE(find_embedded(EMBEDDED_ASSETS, "/index.html"), nullptr);
  // Each entry must be found at its own address, so the index of every path is the slot it was
  // stored in.
  for (std::size_t i = 0; i < EMBEDDED_ASSETS.count; ++i) {
    const EmbeddedFile& f = EMBEDDED_ASSETS.files[i];
    EXPECT_EQ(find_embedded(EMBEDDED_ASSETS, f.path), &f) << f.path;
    auto body = decompress(f);
    ASSERT_TRUE(body) << body.error();
    std::string path = f.path;
    // Pages are the paths ending in ".html", with at least one character before the ending.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0) {
      std::vector<std::string> expected;
      for (const std::string& s : inline_script_texts(*body)) expected.push_back(csp_script_hash(s));
      std::vector<std::string> recorded;
      // A page with no entry counts as having no hashes, which matches only if it has no inline
      // scripts.
      if (const PageScriptHashes* p = find_page_hashes(CSP_SCRIPT_HASHES, path)) {
        for (std::size_t k = 0; k < p->count; ++k) recorded.emplace_back(p->hashes[k]);
      }
      EXPECT_EQ(recorded, expected) << path;
    }
  }
}

}  // namespace
}  // namespace tavrin::shell
