#pragma once
// The front end's files as the build embeds them (Brotli-compressed, indexed by a perfect hash)
// and the rules by which the window's requests are answered from them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/perfect_hash.h"

namespace tavrin::shell {

// Longest request path looked up; a longer one names no embedded file.
inline constexpr std::size_t MAX_EMBEDDED_PATH_BYTES = 1024;
// Largest unpacked file the table may declare; guards the decompression buffer.
inline constexpr std::size_t MAX_UNPACKED_FILE_BYTES = 64u * 1024 * 1024;

struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t unpacked_size;
};

struct EmbeddedTable {
  std::uint64_t hash_key;
  const Displacement* pairs;
  std::size_t pair_count;
  const EmbeddedFile* files;  // in slot order
  std::size_t count;
};

struct PageScriptHashes {
  const char* path;
  const char* const* hashes;  // "sha256-…"
  std::size_t count;
};

struct ScriptHashTable {
  const char* const* all_pages;  // hashes that apply to every page
  std::size_t all_page_count;
  std::uint64_t hash_key;
  const Displacement* pairs;
  std::size_t pair_count;
  const PageScriptHashes* pages;  // in slot order
  std::size_t page_count;
};

// The tables the build generated from the front end's build output.
extern const EmbeddedTable EMBEDDED_ASSETS;
extern const ScriptHashTable CSP_SCRIPT_HASHES;

// The file stored under `path` ("/" is put in front when missing), or nullptr. No allocation.
const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view path);
// The hashes of one page, or nullptr.
const PageScriptHashes* find_page_hashes(const ScriptHashTable& table, std::string_view path);

// The file that answers a request path of the window: empty means index.html, a leading "/" is
// ignored, then the path, path + ".html", path + "/index.html" and finally index.html are tried.
// nullptr only when the table holds no index.html.
const EmbeddedFile* resolve_request(const EmbeddedTable& table, std::string_view request_path);

// Content type by file name ending ("text/html", "text/javascript", …).
std::string_view content_type_for(std::string_view path);

Result<std::string> decompress(const EmbeddedFile& file);

struct ServedFile {
  std::string path;  // the embedded path that answered
  std::string content_type;
  std::string body;
};

// Everything a request of the window gets: the file by the rules above, unpacked; an HTML page
// carries the content security policy, its script-src extended by the all-page hashes and the
// page's own, as a <meta http-equiv> tag at the top of its head.
Result<ServedFile> serve_request(const EmbeddedTable& files, const ScriptHashTable& hashes,
                                 std::string_view policy, std::string_view request_path);

}  // namespace tavrin::shell
