#include "shell/save_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin::shell {
namespace {

std::string os_error(int err) { return std::strerror(err); }

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void SaveGrant::grant(std::string path) {
  std::lock_guard lock(mutex_);
  granted_ = std::move(path);
}

void SaveGrant::revoke() {
  std::lock_guard lock(mutex_);
  granted_.reset();
}

Status SaveGrant::check(std::string_view path) const {
  std::lock_guard lock(mutex_);
  if (path.empty()) return fail("文件路径为空");
  if (!granted_ || *granted_ != path) {
    return fail("只能写入刚在保存对话框中选择的文件：" + std::string(path));
  }
  return ok_status();
}

Status write_file_whole(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.find('\0') != std::string::npos || path.front() != '/') {
    return fail("文件路径无效：" + path);
  }
  const std::string temp = path + ".tavrin-tmp-" + std::to_string(::getpid());
  // The chosen folder may be shared (/tmp): whatever already sits at the temporary name, a link
  // planted there included, is removed, and the file is created afresh, never opened through it.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail("无法写入文件 " + path + "：" + os_error(errno));

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("无法写入文件 " + path + "：" + os_error(err));
  };
  // The file being replaced keeps its nature: a private 0600 file stays private. The special bits
  // are never carried over to bytes the page wrote.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Only the superuser (or the owner itself) may keep the owner; otherwise the writer's stays.
    [[maybe_unused]] int owner_kept = ::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 0777) != 0) return abandon(errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("无法写入文件 " + path + "：" + os_error(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("无法写入文件 " + path + "：" + os_error(err));
  }
  int dir = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

std::string save_dialog_file_name(std::string_view default_path) {
  std::size_t slash = default_path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? default_path : default_path.substr(slash + 1);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return std::string(name);
}

bool is_valid_filter_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > 16) return false;
  for (char c : extension) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string path_with_filter_extension(const std::string& path, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return path;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::size_t slash = path.rfind('/');
  const std::string name = lower(slash == std::string::npos ? path : path.substr(slash + 1));
  for (const std::string& e : extensions) {
    const std::string ending = "." + lower(e);
    // "name.csv" qualifies; ".csv" alone is a hidden file, not a CSV file.
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return path;
    }
  }
  return path + "." + extensions.front();
}

}  // namespace tavrin::shell
