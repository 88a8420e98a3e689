#pragma once
// The built-in configuration: everything the window shell needs to open the one window and to
// police what the front end may call. Fixed at build time; nothing is read from disk or the
// environment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin::config {

// Identity.
inline constexpr std::string_view APP_IDENTIFIER = "com.tavrin.desktop";
inline constexpr std::string_view PRODUCT_NAME = "TAVRIN 塔文";
inline constexpr std::string_view APP_VERSION = "2.0.10";
inline constexpr std::string_view PACKAGE_NAME = "tavrin";
inline constexpr std::string_view APP_ICON = "icons/icon.ico";
inline constexpr int WINDOW_ICON_SIZE_PX = 32;  // RGBA, built in from the application icon

// The one window.
inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr std::string_view START_PAGE = "index.html";
inline constexpr std::string_view WINDOW_TITLE = "TAVRIN 塔文 2.0.10 - Android Performance Testing";
inline constexpr int WINDOW_WIDTH_PX = 1200;   // logical pixels
inline constexpr int WINDOW_HEIGHT_PX = 800;
inline constexpr bool WINDOW_DECORATIONS = false;  // the front end draws its own title bar
inline constexpr bool WINDOW_HAS_MIN_SIZE = false;
inline constexpr bool WINDOW_HAS_MAX_SIZE = false;
inline constexpr bool WINDOW_MINIMIZABLE = true;
inline constexpr bool WINDOW_MAXIMIZABLE = true;
inline constexpr bool WINDOW_CLOSABLE = true;

// A development build may load the front end from this local port instead of the embedded files.
inline constexpr std::uint16_t DEV_SERVER_PORT = 1420;

// Stack reserved for the thread that builds the configuration.
inline constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8u * 1024u * 1024u;
inline constexpr int CONFIG_BUILD_FAILED_EXIT_CODE = 101;

struct CspDirective {
  std::string name;                  // e.g. "script-src"
  std::vector<std::string> sources;  // in order
};

// The content security policy, directive by directive, in order.
std::vector<CspDirective> csp_directives();
// The policy as one header/meta text ("; " between directives). script_hashes (e.g.
// "'sha256-...'") are appended to script-src, as the shell does when it serves a page.
std::string content_security_policy(const std::vector<std::string>& script_hashes = {});

// The shell facilities the front end may call beyond the program's own commands, named
// "plugin:<module>|<command>" (event subscription, save dialog, file writes, window buttons).
// Everything else of the shell is denied.
const std::vector<std::string_view>& allowed_shell_facilities();
bool shell_facility_allowed(std::string_view facility);

struct WindowConfig {
  std::string label;
  std::string start_page;
  std::string title;
  int width_px = 0;
  int height_px = 0;
  bool decorations = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string icon;
  WindowConfig window;
  std::string content_security_policy;  // without script hashes; the shell adds them per page
  std::vector<std::string> allowed_facilities;
  std::uint16_t dev_server_port = 0;
};

// A straight-line construction of the constants above.
AppContext build_app_context();

// Runs build_app_context on a thread of its own with CONFIG_THREAD_STACK_BYTES of stack and
// waits for it. Failure: "unable to create thread with 8MiB stack: " + the system's text (the
// caller ends the program with that message).
Result<AppContext> build_app_context_on_own_thread();

}  // namespace tavrin::config
