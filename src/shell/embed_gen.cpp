// Build tool: packs the front end's build folder into a C++ source file that defines
// EMBEDDED_ASSETS (every file Brotli-compressed, indexed by a perfect hash) and
// CSP_SCRIPT_HASHES (the SHA-256 of each inline script of each page).
//
//   tavrin_embed_gen <front-end folder> <fallback folder> <output.cpp>
//
// The fallback folder is used when the front-end folder holds no index.html (front end not
// built yet). The output is rewritten only when its content changes.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell/csp.h"
#include "shell/perfect_hash.h"
#include "shell/sha256.h"

namespace fs = std::filesystem;
using namespace tavrin::shell;

namespace {

// Starting key of the search; the first key that works for the file set is used.
constexpr std::uint64_t FIRST_HASH_KEY = 0x25543c529f98ddd2ULL;
constexpr int BROTLI_QUALITY = 11;

struct Source {
  std::string path;  // "/index.html"
  std::string bytes;
  std::string packed;
  std::vector<std::string> script_hashes;  // pages only
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool pack(const std::string& bytes, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  out.assign(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex64(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
  return buf;
}

void write_pairs(std::ostringstream& o, const std::string& name, const std::vector<Displacement>& pairs) {
  o << "const Displacement " << name << "[] = {";
  for (const Displacement& d : pairs) o << "{" << d.d1 << "u, " << d.d2 << "u}, ";
  if (pairs.empty()) o << "{0u, 0u}";
  o << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <front-end folder> <fallback folder> <output.cpp>\n", argv[0]);
    return 2;
  }
  fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(root / "index.html", ec)) {
    std::fprintf(stderr, "embed_gen: %s holds no index.html; embedding the placeholder page\n", argv[1]);
    root = argv[2];
  }

  std::vector<Source> sources;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Source s;
    s.path = "/" + fs::relative(it->path(), root).generic_string();
    if (!read_file(it->path(), s.bytes)) {
      std::fprintf(stderr, "embed_gen: cannot read %s\n", it->path().c_str());
      return 1;
    }
    sources.push_back(std::move(s));
  }
  if (ec) {
    std::fprintf(stderr, "embed_gen: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
  if (std::none_of(sources.begin(), sources.end(), [](const Source& s) { return s.path == "/index.html"; })) {
    std::fprintf(stderr, "embed_gen: no index.html in %s\n", root.c_str());
    return 1;
  }

  std::vector<std::string> paths;
  std::vector<std::size_t> pages;  // indexes of pages with inline scripts
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Source& s = sources[i];
    if (!pack(s.bytes, s.packed)) {
      std::fprintf(stderr, "embed_gen: cannot compress %s\n", s.path.c_str());
      return 1;
    }
    paths.push_back(s.path);
    if (s.path.size() > 5 && s.path.compare(s.path.size() - 5, 5, ".html") == 0) {
      for (const std::string& script : inline_script_texts(s.bytes)) s.script_hashes.push_back(csp_script_hash(script));
      if (!s.script_hashes.empty()) pages.push_back(i);
    }
  }

  auto files = build_perfect_hash(paths, FIRST_HASH_KEY);
  if (!files) {
    std::fprintf(stderr, "embed_gen: no perfect hash found for %zu files\n", paths.size());
    return 1;
  }
  std::vector<std::string> page_paths;
  for (std::size_t i : pages) page_paths.push_back(sources[i].path);
  std::optional<PerfectHashLayout> page_index;
  if (!page_paths.empty()) {
    page_index = build_perfect_hash(page_paths, FIRST_HASH_KEY ^ 0xffffffffffffffffULL);
    if (!page_index) {
      std::fprintf(stderr, "embed_gen: no perfect hash found for the pages\n");
      return 1;
    }
  }

  std::ostringstream o;
  o << "// Generated by tavrin_embed_gen from " << root.generic_string() << ". Do not edit.\n"
    << "#include \"shell/embedded_files.h\"\n\nnamespace tavrin::shell {\nnamespace {\n\n";
  std::size_t packed_total = 0, unpacked_total = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    packed_total += s.packed.size();
    unpacked_total += s.bytes.size();
    o << "// " << s.path << ": " << s.bytes.size() << " bytes, " << s.packed.size() << " stored\n";
    o << "const unsigned char FILE_" << i << "[] = {";
    for (std::size_t k = 0; k < s.packed.size(); ++k) {
      if (k % 24 == 0) o << "\n";
      o << static_cast<unsigned>(static_cast<unsigned char>(s.packed[k])) << ",";
    }
    o << "\n};\n";
  }
  write_pairs(o, "FILE_PAIRS", files->pairs);
  o << "const EmbeddedFile FILES[] = {\n";
  for (std::size_t slot = 0; slot < files->order.size(); ++slot) {
    std::size_t i = files->order[slot];
    o << "  {" << c_string(sources[i].path) << ", FILE_" << i << ", " << sources[i].packed.size() << ", "
      << sources[i].bytes.size() << "},\n";
  }
  o << "};\n\n";

  o << "const char* const* const ALL_PAGE_HASHES = nullptr;\n";
  if (page_index) {
    for (std::size_t k = 0; k < pages.size(); ++k) {
      o << "const char* const PAGE_HASHES_" << k << "[] = {";
      for (const std::string& h : sources[pages[k]].script_hashes) o << c_string(h) << ", ";
      o << "};\n";
    }
    write_pairs(o, "PAGE_PAIRS", page_index->pairs);
    o << "const PageScriptHashes PAGES[] = {\n";
    for (std::size_t slot = 0; slot < page_index->order.size(); ++slot) {
      std::size_t k = page_index->order[slot];
      o << "  {" << c_string(sources[pages[k]].path) << ", PAGE_HASHES_" << k << ", "
        << sources[pages[k]].script_hashes.size() << "},\n";
    }
    o << "};\n";
  }
  o << "\n}  // namespace\n\n"
    << "// " << sources.size() << " files, " << packed_total << " bytes stored for " << unpacked_total
    << " unpacked.\n"
    << "const EmbeddedTable EMBEDDED_ASSETS = {" << hex64(files->hash_key) << ", FILE_PAIRS, "
    << files->pairs.size() << ", FILES, " << sources.size() << "};\n";
  if (page_index) {
    o << "const ScriptHashTable CSP_SCRIPT_HASHES = {ALL_PAGE_HASHES, 0, " << hex64(page_index->hash_key)
      << ", PAGE_PAIRS, " << page_index->pairs.size() << ", PAGES, " << pages.size() << "};\n";
  } else {
    o << "const ScriptHashTable CSP_SCRIPT_HASHES = {ALL_PAGE_HASHES, 0, 0, nullptr, 0, nullptr, 0};\n";
  }
  o << "\n}  // namespace tavrin::shell\n";

  const std::string text = o.str();
  std::string old;
  if (read_file(argv[3], old) && old == text) return 0;
  const std::string temp = std::string(argv[3]) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "embed_gen: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  fs::rename(temp, argv[3], ec);
  if (ec) {
    std::fprintf(stderr, "embed_gen: cannot write %s: %s\n", argv[3], ec.message().c_str());
    return 1;
  }
  return 0;
}
