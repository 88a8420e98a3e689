// The build tool on small folders: nested and Chinese file names, inline-script hashes, the
// placeholder when the front end was not built, and no rewrite when nothing changed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/sha256.h"

namespace tavrin::shell {
namespace {

namespace fs = std::filesystem;

class EmbedGen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrin-embed-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "dist" / "assets" / "字体");
    fs::create_directories(dir_ / "placeholder");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int run() {
    pid_t pid = ::fork();
    if (pid == 0) {
      const std::string a = (dir_ / "dist").string(), b = (dir_ / "placeholder").string(), c = (dir_ / "out.cpp").string();
      ::execl(TAVRIN_EMBED_GEN, TAVRIN_EMBED_GEN, a.c_str(), b.c_str(), c.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
};

TEST_F(EmbedGen, PacksEveryFileWithItsPathAndThePageHashes) {
  const std::string theme = "document.documentElement.dataset.theme = \"dark\";";
  write(dir_ / "dist" / "index.html", "<html><head><script>" + theme + "</script></head></html>");
  write(dir_ / "dist" / "assets" / "index-ab12.js", "export default 1;");
  write(dir_ / "dist" / "assets" / "字体" / "a.woff2", std::string("\0\1\2", 3));
  ASSERT_EQ(run(), 0);
  const std::string out = read(dir_ / "out.cpp");
  EXPECT_NE(out.find("{\"/index.html\", FILE_"), std::string::npos);
  EXPECT_NE(out.find("{\"/assets/index-ab12.js\", FILE_"), std::string::npos);
  // Non-ASCII names are written as octal escapes of their UTF-8 bytes.
  EXPECT_NE(out.find("/assets/\\345\\255\\227\\344\\275\\223/a.woff2"), std::string::npos);
  EXPECT_NE(out.find(csp_script_hash(theme)), std::string::npos);
  EXPECT_NE(out.find("3 files"), std::string::npos);

  // Unchanged input: the output is left alone, so nothing is recompiled.
  auto before = fs::last_write_time(dir_ / "out.cpp");
  fs::last_write_time(dir_ / "out.cpp", before - std::chrono::hours(1));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fs::last_write_time(dir_ / "out.cpp"), before - std::chrono::hours(1));
}

TEST_F(EmbedGen, FallsBackToThePlaceholderAndFailsWithoutAnyStartPage) {
  write(dir_ / "placeholder" / "index.html", "<p>前端尚未构建</p>");
  ASSERT_EQ(run(), 0);  // dist holds no index.html
  const std::string out = read(dir_ / "out.cpp");
  EXPECT_NE(out.find("placeholder"), std::string::npos);
  EXPECT_NE(out.find("1 files"), std::string::npos);

  fs::remove(dir_ / "placeholder" / "index.html");
  EXPECT_NE(run(), 0);
}

}  // namespace
}  // namespace tavrin::shell
