// The save rule (only the path just chosen in the dialog is writable) and whole-file writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/save_files.h"
#include "shell/shell_facilities.h"

namespace tavrin::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so NULs and non-UTF-8 bytes come back unchanged.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a fresh folder under /tmp and removes it with its contents afterwards; mkdtemp
// rewrites the X's in place, so tmpl then holds the created name.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrin-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// SaveGrant holds at most one path and compares it byte for byte, with no normalising: "./", a
// doubled slash, another case and a trailing slash all count as other files.
TEST(SaveGrant, OnlyThePathJustChosenIsWritable) {
  SaveGrant grant;
  EXPECT_EQ(grant.check("/tmp/a.csv").error(), "只能写入刚在保存对话框中选择的文件：/tmp/a.csv");
  grant.grant("/tmp/a.csv");
  EXPECT_TRUE(grant.check("/tmp/a.csv"));
  EXPECT_TRUE(grant.check("/tmp/a.csv"));  // a second write of the same export stays allowed
  for (const char* other : {"/tmp/b.csv", "/tmp/./a.csv", "/tmp//a.csv", "/tmp/A.csv", "/tmp/a.csv/"}) {
    EXPECT_FALSE(grant.check(other)) << other;
  }
  // The empty path gets its own message rather than the not-chosen one.
  EXPECT_EQ(grant.check("").error(), "文件路径为空");
  grant.grant("/tmp/b.xlsx");  // a new choice replaces the old one
  EXPECT_FALSE(grant.check("/tmp/a.csv"));
  EXPECT_TRUE(grant.check("/tmp/b.xlsx"));
  grant.revoke();  // the dialog was cancelled
  EXPECT_FALSE(grant.check("/tmp/b.xlsx"));
}

// Creating, replacing with binary and replacing with nothing each leave only the target in the
// folder, so no temporary file is left behind.
TEST_F(TempDir, WholeFileWriteCreatesAndReplacesWithoutLeftovers) {
  const fs::path target = dir_ / "导出.csv";
  ASSERT_TRUE(write_file_whole(target.string(), "a,b\n1,2\n"));
  EXPECT_EQ(read_all(target), "a,b\n1,2\n");
  // The length is given so the NULs and the 0xff byte are part of the content.
  const std::string bytes("PK\x03\x04\0\0\xff", 7);
  ASSERT_TRUE(write_file_whole(target.string(), bytes));
  EXPECT_EQ(read_all(target), bytes);
  ASSERT_TRUE(write_file_whole(target.string(), ""));
  // Writing nothing leaves an empty file, not a missing one.
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TempDir, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  // The temporary name is predictable (target + ".tavrin-tmp-" + pid); in a shared folder another
  // user may have put a link there to a file of the tester's.
  const fs::path target = dir_ / "report.csv";
  const fs::path victim = dir_ / "victim.txt";
  { std::ofstream(victim, std::ios::binary) << "keep me"; }
  // The link sits at the exact temporary name this process would use.
  fs::create_symlink(victim, target.string() + ".tavrin-tmp-" + std::to_string(::getpid()));
  ASSERT_TRUE(write_file_whole(target.string(), "a,b\n"));
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_EQ(read_all(target), "a,b\n");
  EXPECT_FALSE(fs::is_symlink(target));
  // Only the victim and the target remain: the planted link is gone, and the write went to a new
  // regular file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(TempDir, FailedWritesSayWhyAndLeaveNoTemporary) {
  // A folder that does not exist, and a target that is a folder (the rename fails after the data
  // was written): both report the path and leave the folder as it was.
  const std::string missing = (dir_ / "no-such-folder" / "x.csv").string();
  auto r = write_file_whole(missing, "x");
  ASSERT_FALSE(r);
  // rfind at position 0 returning 0 is a starts-with test: the message begins with the fixed text
  // and the path, followed by the reason.
  EXPECT_EQ(r.error().rfind("无法写入文件 " + missing + "：", 0), 0u) << r.error();

  fs::create_directory(dir_ / "taken");
  fs::create_directory(dir_ / "taken" / "inner");
  // The target is a non-empty folder, so the data is written but the final rename fails.
  auto d = write_file_whole((dir_ / "taken").string(), "x");
  ASSERT_FALSE(d);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  // Only the folder remains, so the temporary file was removed after the failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A relative path is refused before anything is written, with its own message.
  EXPECT_EQ(write_file_whole("relative.csv", "x").error(), "文件路径无效：relative.csv");
}

// The permission bits of the replaced file carry over, but setuid (04000) and sticky (01000) are
// dropped: 04755 becomes 0755 and 01666 becomes 0666.
TEST_F(TempDir, AReplacedFileKeepsItsModeButNoSpecialBits) {
  struct Case {
    mode_t before, after;
  };
  for (Case c : {Case{0600, 0600}, Case{0640, 0640}, Case{04755, 0755}, Case{01666, 0666}}) {
    const fs::path target = dir_ / "keep.csv";
    { std::ofstream(target, std::ios::binary) << "old"; }
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(write_file_whole(target.string(), "new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The 07777 mask keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    EXPECT_EQ(read_all(target), "new");
    fs::remove(target);
  }
}

// save_dialog_file_name keeps only the last name after a "/" or "\\" and drops its leading dots:
// ".bashrc" becomes "bashrc", while "..." and "dir/" leave nothing.
TEST(SaveDialog, ThePageNamesOnlyAFileOfTheFiltersKind) {
  const std::pair<const char*, const char*> names[] = {
      {"/root/.bashrc", "bashrc"}, {"../../etc/passwd", "passwd"}, {"C:\\报告\\运行.csv", "运行.csv"},
      {"run.csv", "run.csv"},      {"...", ""},                    {"dir/", ""},
      {"", ""},
  };
  for (auto [in, out] : names) EXPECT_EQ(save_dialog_file_name(in), out) << in;

  // An extension is 1 to 16 ASCII letters or digits: 16 letters pass and 17 fail, and a dot,
  // slash, space, star or Chinese text is refused.
  for (const char* ok : {"csv", "xlsx", "7z", "ABCDEFGHIJKLMNOP"}) EXPECT_TRUE(is_valid_filter_extension(ok)) << ok;
  for (const char* bad : {"", "*", ".csv", "c/v", "../x", "ABCDEFGHIJKLMNOPQ", "cs v", "表格"}) {
    EXPECT_FALSE(is_valid_filter_extension(bad)) << bad;
  }

  const std::vector<std::string> csv = {"csv"};
  const std::vector<std::string> both = {"csv", "xlsx"};
  struct Case {
    const char* chosen;
    const std::vector<std::string>* extensions;
    const char* written;
  };
  const std::vector<std::string> none;
  // A name that already ends in one of the filter's extensions is kept, ignoring case; otherwise
  // the first extension is added, also to a dotfile or ".csv", which have no ending of their own.
  // Only the last name counts ("x.csv/a"), and an empty list leaves the path as chosen.
  for (Case c : {Case{"/home/t/.bashrc", &csv, "/home/t/.bashrc.csv"}, Case{"/home/t/a.CSV", &csv, "/home/t/a.CSV"},
                 Case{"/home/t/a.txt", &csv, "/home/t/a.txt.csv"}, Case{"/home/t/.csv", &csv, "/home/t/.csv.csv"},
                 Case{"/home/t/x.csv/a", &csv, "/home/t/x.csv/a.csv"}, Case{"/home/t/a.xlsx", &both, "/home/t/a.xlsx"},
                 Case{"/home/t/a", &both, "/home/t/a.csv"}, Case{"/home/t/a", &none, "/home/t/a"}}) {
    EXPECT_EQ(path_with_filter_extension(c.chosen, *c.extensions), c.written) << c.chosen;
  }
}

// A facility must first be in the configured list, which gives the not-allowed message, and then
// be implemented by the shell, which gives the not-offered message; fs|open passes the first check
// and fails the second.
TEST(ShellFacilities, OnlyConfiguredAndImplementedFacilitiesRun) {
  const std::vector<std::string> allowed = {"plugin:dialog|save", "plugin:fs|write_file", "plugin:fs|write_text_file",
                                            "plugin:fs|open", "plugin:window|minimize", "plugin:window|close"};
  EXPECT_EQ(*resolve_shell_facility("plugin:dialog|save", allowed), ShellFacility::SaveDialog);
  EXPECT_EQ(*resolve_shell_facility("plugin:fs|write_file", allowed), ShellFacility::WriteFile);
  EXPECT_EQ(*resolve_shell_facility("plugin:window|close", allowed), ShellFacility::Close);
  EXPECT_EQ(resolve_shell_facility("plugin:dialog|open", allowed).error(), "不允许调用窗口功能：plugin:dialog|open");
  EXPECT_EQ(resolve_shell_facility("plugin:fs|read_file", allowed).error(), "不允许调用窗口功能：plugin:fs|read_file");
  // Allowed by the configuration but not offered by this shell.
  EXPECT_EQ(resolve_shell_facility("plugin:fs|open", allowed).error(), "窗口不提供此功能：plugin:fs|open");
  // Not configured, although the shell could do it.
  EXPECT_FALSE(resolve_shell_facility("plugin:window|toggle_maximize", allowed));
  // A facility name is any name starting with "plugin:" in exactly that case.
  EXPECT_TRUE(is_shell_facility_name("plugin:x"));
  EXPECT_FALSE(is_shell_facility_name("get_devices"));
  EXPECT_FALSE(is_shell_facility_name("Plugin:dialog|save"));
}

}  // namespace
}  // namespace tavrin::shell
