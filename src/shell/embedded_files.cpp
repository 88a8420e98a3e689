/*
 * Answers the window's requests from the embedded front-end files. Every lookup goes through
 * find_in_slots, which puts a "/" in front of the path in a stack buffer and checks the single
 * slot the perfect hash picks. resolve_request tries a few spellings of a request path before
 * falling back to index.html. serve_request unpacks the chosen file and, for an HTML page, inserts
 * the content security policy extended with the all-page hashes and that page's own.
 */
#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <cstring>

#include "shell/csp.h"

namespace tavrin::shell {
namespace {

// Normalises to a leading "/" in a stack buffer; false when the path is too long.
bool with_leading_slash(std::string_view path, char (&buf)[MAX_EMBEDDED_PATH_BYTES + 1], std::string_view& out) {
  // A path already starting with "/" is used as it is, without copying. Both branches keep the key
  // at most MAX_EMBEDDED_PATH_BYTES long, and "app.js" becomes "/app.js" in buf.
  if (!path.empty() && path.front() == '/') {
    out = path;
    return path.size() <= MAX_EMBEDDED_PATH_BYTES;
  }
  if (path.size() + 1 > MAX_EMBEDDED_PATH_BYTES) return false;
  buf[0] = '/';
  std::memcpy(buf + 1, path.data(), path.size());
  out = std::string_view(buf, path.size() + 1);
  return true;
}

// The entry a perfect-hash table of `count` slots holds for `path` ("/" added when missing),
// or nothing: every slot holds some entry, so the entry's own path decides.
template <class Entry>
const Entry* find_in_slots(std::uint64_t hash_key, const Displacement* pairs, std::size_t pair_count,
                           const Entry* entries, std::size_t count, std::string_view path) {
  // An empty table or one without displacement pairs has no slot to look at.
  if (count == 0 || pair_count == 0) return nullptr;
  char buf[MAX_EMBEDDED_PATH_BYTES + 1];
  std::string_view key;
  if (!with_leading_slash(path, buf, key)) return nullptr;
  const std::uint32_t slot = perfect_hash_slot(hash_key, pairs, pair_count, count, key);
  const Entry& entry = entries[slot];
  // Comparing the whole path turns a slot that belongs to another file into a miss.
  return key == entry.path ? &entry : nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path) {
  return find_in_slots(table.hash_key, table.pairs, table.pair_count, table.files, table.count, path);
}

const PageScriptHashes* find_page_hashes(const ScriptHashTable& table, std::string_view path) {
  return find_in_slots(table.hash_key, table.pairs, table.pair_count, table.pages, table.page_count, path);
}

const EmbeddedFile* resolve_request(const EmbeddedTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // Only one leading "/" is dropped; "" and "/" both go straight to index.html below.
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (!p.empty()) {
    if (const EmbeddedFile* f = find_embedded(table, p)) return f;
    if (p.size() <= MAX_EMBEDDED_PATH_BYTES) {
      // For "docs" the tries are "/docs", "docs.html" and "docs/index.html". For "docs/" the
      // second is "docs/.html" and the third "docs/index.html".
      std::string candidate(p);
      candidate += ".html";
      if (const EmbeddedFile* f = find_embedded(table, candidate)) return f;
      candidate.assign(p);
      // "route/" asks for its index as well, without a doubled separator.
      if (candidate.back() != '/') candidate += '/';
      candidate += "index.html";
      if (const EmbeddedFile* f = find_embedded(table, candidate)) return f;
    }
  }
  return find_embedded(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ending, type;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"},       {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},         {".png", "image/png"},
      {".svg", "image/svg+xml"},    {".json", "application/json"}, {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},      {".webp", "image/webp"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},       {".ttf", "font/ttf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  // Endings are matched case-sensitively, so "LOGO.PNG" falls through to the octet-stream default.
  for (const Type& t : TYPES) {
    if (ends_with(path, t.ending)) return t.type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The declared size is checked before the output buffer is allocated from it.
  if (file.unpacked_size > MAX_UNPACKED_FILE_BYTES) {
    return fail(std::string("内嵌文件过大：") + file.path);
  }
  std::string out(file.unpacked_size, '\0');
  std::size_t out_size = out.size();
  // A zero-length output buffer still needs a valid pointer for the decoder.
  char dummy = 0;
  auto* dst = reinterpret_cast<std::uint8_t*>(out.empty() ? &dummy : out.data());
  BrotliDecoderResult r = BrotliDecoderDecompress(file.size, file.data, &out_size, dst);
  // A stream that unpacks to fewer bytes than declared, say 80 of 100, can pass the decoder but
  // fails the size comparison.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.unpacked_size) {
    return fail(std::string("内嵌文件已损坏，无法解压：") + file.path);
  }
  return out;
}

Result<ServedFile> serve_request(const EmbeddedTable& files, const ScriptHashTable& hashes,
                                 std::string_view policy, std::string_view request_path) {
  const EmbeddedFile* f = resolve_request(files, request_path);
  if (!f) return fail("内嵌页面缺失：/index.html");
  Result<std::string> body = decompress(*f);
  if (!body) return fail(body.error());
  ServedFile out{f->path, std::string(content_type_for(f->path)), std::move(body).value()};
  // The policy is built anew for each request; files other than HTML pages are served as stored,
  // without it.
  if (ends_with(out.path, ".html")) {
    std::vector<std::string> page_hashes;
    for (std::size_t i = 0; i < hashes.all_page_count; ++i) page_hashes.emplace_back(hashes.all_pages[i]);
    // The lookup uses the path that answered, so a request for "/docs" gets the hashes stored for
    // "/docs.html". The all-page hashes stay ahead of the page's own.
    if (const PageScriptHashes* p = find_page_hashes(hashes, out.path)) {
      for (std::size_t i = 0; i < p->count; ++i) page_hashes.emplace_back(p->hashes[i]);
    }
    out.body = insert_csp_meta(out.body, policy_with_script_hashes(policy, page_hashes));
  }
  return out;
}

}  // namespace tavrin::shell
