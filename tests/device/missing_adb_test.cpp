// No adb beside the program and none on the search path: every operation reports the start
// failure with its own label, and the facts fall back to their defaults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "adb/adb.h"
#include "device/device_info.h"
#include "device/device_list.h"
#include "device/running_apps.h"
#include "process/test_support.h"

namespace tavrin {
namespace {

class MissingAdb : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PATH", "/nonexistent-tavrin-path", 1); }
};

TEST_F(MissingAdb, EveryOperationFailsWithTheStartText) {
  EXPECT_EQ(resolve_adb_path(), "adb");
  const int fds = test::open_fd_count();

  auto devices = get_devices();
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error(), "读取设备列表失败: No such file or directory");

  auto args = run_adb_args("S", {"shell", "true"});
  ASSERT_FALSE(args.ok());
  EXPECT_EQ(args.error(), "执行 ADB失败: No such file or directory");

  EXPECT_EQ(adb_shell_text("S", never_cancelled, "getprop", "读取设备属性"), std::nullopt);

  auto info = query_device_info("S", never_cancelled);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->cpu_cores, "8");
  EXPECT_EQ(info->refresh_rate, "60");

  auto apps = list_running_apps("S");
  ASSERT_FALSE(apps.ok());
  EXPECT_EQ(apps.error(), "读取设备进程失败: 读取设备进程失败: No such file or directory");

  EXPECT_TRUE(test::no_child_left());
  EXPECT_TRUE(test::fd_count_returns_to(fds));
}

}  // namespace
}  // namespace tavrin
