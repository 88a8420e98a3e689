/*
 * Turns an Android package name into a name to show. An exact entry in the fixed table wins.
 * Otherwise the dot-separated segments are walked from the last back to the first, and the first
 * one longer than one character that is not a common word such as "com" or "android" is returned.
 * When none qualifies, the last segment is returned as is.
 */
#include "device/app_names.h"

#include <array>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

// Searched in order by exact, case-sensitive comparison; several packages share one display name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 67> APP_DISPLAY_NAMES = {{
    {"com.miHoYo.Nap", "绝区零"},
    {"com.miHoYo.Yuanshen", "原神"},
    {"com.miHoYo.GenshinImpact", "原神"},
    {"com.miHoYo.ys", "原神"},
    {"com.miHoYo.cloudgames.ys", "云·原神"},
    {"com.miHoYo.bh3", "崩坏3"},
    {"com.mihoyo.hyperion", "米游社"},
    {"com.tencent.tmgp.sgame", "王者荣耀"},
    {"com.tencent.tmgp.pubgmhd", "和平精英"},
    {"com.tencent.jkchess", "金铲铲之战"},
    {"com.tencent.tmgp.cf", "穿越火线"},
    {"com.tencent.tmgp.speedmobile", "QQ飞车"},
    {"com.netease.party", "蛋仔派对"},
    {"com.netease.onmyoji", "阴阳师"},
    {"com.netease.l10", "永劫无间手游"},
    {"com.tencent.mm", "微信"},
    {"com.tencent.mobileqq", "QQ"},
    {"com.tencent.wework", "企业微信"},
    {"com.ss.android.ugc.aweme", "抖音"},
    {"com.smile.gifmaker", "快手"},
    {"com.kuaishou.nebula", "快手"},
    {"tv.danmaku.bili", "哔哩哔哩"},
    {"com.sina.weibo", "微博"},
    {"com.xingin.xhs", "小红书"},
    {"com.zhihu.android", "知乎"},
    {"com.baidu.tieba", "百度贴吧"},
    {"com.taobao.taobao", "淘宝"},
    {"com.taobao.idlefish", "闲鱼"},
    {"com.jingdong.app.mall", "京东"},
    {"com.xunmeng.pinduoduo", "拼多多"},
    {"com.eg.android.AlipayGphone", "支付宝"},
    {"com.alibaba.android.rimet", "钉钉"},
    {"com.tencent.qqlive", "腾讯视频"},
    {"com.qiyi.video", "爱奇艺"},
    {"com.youku.phone", "优酷"},
    {"com.netease.cloudmusic", "网易云音乐"},
    {"com.tencent.qqmusic", "QQ音乐"},
    {"com.kugou.android", "酷狗音乐"},
    {"com.android.chrome", "Chrome"},
    {"com.microsoft.emmx", "Edge"},
    {"com.UCMobile", "UC浏览器"},
    {"com.tencent.mtt", "QQ浏览器"},
    {"com.quark.browser", "夸克"},
    {"com.quark.scanking", "夸克"},
    {"com.google.android.youtube", "YouTube"},
    {"com.android.settings", "设置"},
    {"com.android.launcher", "桌面"},
    {"com.oplus.launcher", "桌面"},
    {"com.coloros.camera", "相机"},
    {"com.coloros.gallery3d", "相册"},
    {"com.oplus.gallery", "相册"},
    {"com.android.systemui", "系统界面"},
    {"com.oplus.games", "游戏空间"},
    {"com.coloros.gamespace", "游戏空间"},
    {"com.heytap.market", "应用商店"},
    {"com.heytap.browser", "浏览器"},
    {"com.finshell.wallet", "钱包"},
    {"com.coloros.filemanager", "文件管理"},
    {"com.oplus.filemanager", "文件管理"},
    {"com.coloros.phonemanager", "手机管家"},
    {"com.heytap.pictorial", "锁屏杂志"},
    {"com.coloros.assistantscreen", "智能助手"},
    {"com.miHoYo.hkrpg", "崩坏：星穹铁道"},
    {"com.tencent.lolm", "英雄联盟手游"},
    {"com.netease.dwrg", "第五人格"},
    {"com.oplus.camera", "相机"},
    {"com.heytap.music", "音乐"},
}};

// Segments are compared against these after ASCII lower-casing, so "COM" and "Android" are skipped
// too; the entries themselves must stay lower-case.
constexpr std::array<std::string_view, 8> APP_NAME_SKIPPED_SEGMENTS = {
    "cn", "io", "com", "org", "net", "app", "google", "android"};

bool is_skipped_word(std::string_view segment) {
  for (const auto word : APP_NAME_SKIPPED_SEGMENTS) {
    if (segment.size() != word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = segment[i];
      // Only ASCII letters are lowered; other bytes compare unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) {
        same = false;
        break;
      }
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string app_display_name(std::string_view package) {
  for (const auto& [key, name] : APP_DISPLAY_NAMES) {
    if (key == package) return std::string(name);
  }
  // Segments from the last to the first; empty segments count (a trailing dot gives one).
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (;;) {
    const size_t dot = package.find('.', start);
    if (dot == std::string_view::npos) {
      // Even a package without dots adds itself here, so segments is never empty and back() below
      // always has an element.
      segments.push_back(package.substr(start));
      break;
    }
    segments.push_back(package.substr(start, dot - start));
    start = dot + 1;
  }
  // Examples: "org.demo.app" gives "demo", since "app" is skipped; "com.demo." also gives "demo",
  // since the empty last segment is too short.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (it->size() > 1 && !is_skipped_word(*it)) return std::string(*it);
  }
  // Reached when no segment qualifies: "com.x.y" gives "y", and "org.app" gives the skipped word
  // "app".
  return std::string(segments.back());
}

}  // namespace tavrin
