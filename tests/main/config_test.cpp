/*
 * Checks the built-in application config: the window and identity values, the exact content
 * security policy text with page hashes added, and the allow list of shell facilities the front
 * end may call.
 */
#include "main/config.h"

#include <gtest/gtest.h>

namespace tavrin::config {
namespace {

TEST(BuiltInConfig, WindowAndIdentity) {
  Result<AppContext> r = build_app_context_on_own_thread();
  ASSERT_TRUE(r.ok()) << r.error();
  const AppContext& c = r.value();
  EXPECT_EQ(c.identifier, "com.tavrin.desktop");
  EXPECT_EQ(c.version, "2.0.10");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.start_page, "index.html");
  EXPECT_EQ(c.window.title, "TAVRIN 塔文 2.0.10 - Android Performance Testing");
  EXPECT_EQ(c.window.width_px, 1200);
  EXPECT_EQ(c.window.height_px, 800);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_EQ(c.dev_server_port, 1420);
}

// Without hashes the policy text must match exactly, including spaces and the order of directives.
TEST(BuiltInConfig, ContentSecurityPolicyText) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: http://asset.localhost data:; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost");
  // Page hashes go to script-src only.
  std::string with_hash = content_security_policy({"'sha256-abc='"});
  // Each hash goes right after script-src 'self', and none appears from style-src onward.
  EXPECT_NE(with_hash.find("script-src 'self' 'sha256-abc='; style-src"), std::string::npos);
  EXPECT_EQ(with_hash.find("sha256", with_hash.find("style-src")), std::string::npos);
}

// The list is matched exactly: "plugin:Dialog|save" is refused although "plugin:dialog|save" is
// allowed, and the empty name is refused.
TEST(BuiltInConfig, FrontEndMayUseOnlyTheListedShellFacilities) {
  struct Case {
    const char* facility;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:dialog|save", true},          {"plugin:fs|write_text_file", true},
      {"plugin:fs|write_file", true},        {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true}, {"plugin:window|close", true},
      {"plugin:window|start_dragging", true}, {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},       {"plugin:dialog|open", false},
      {"plugin:dialog|message", false},      {"plugin:fs|read_file", false},
      {"plugin:fs|remove", false},           {"plugin:window|set_size", false},
      {"plugin:Dialog|save", false},         {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_facility_allowed(c.facility), c.allowed) << c.facility;
  }
}

}  // namespace
}  // namespace tavrin::config
