/*
 * Builds the fixed application context from the constants in config.h: the content security policy
 * text, the shell facilities the front end may call, and the window settings.
 * content_security_policy joins csp_directives into one string and inserts any script hashes into
 * script-src. build_app_context copies everything into an AppContext, and
 * build_app_context_on_own_thread runs that on a pthread with CONFIG_THREAD_STACK_BYTES of stack,
 * turning a thrown exception into a failure.
 */
#include "main/config.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace tavrin::config {

// Directive order here is the order in the policy text, and source order within a directive is
// kept as well.
std::vector<CspDirective> csp_directives() {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "data:"}},
      {"font-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
  };
}

// Hashes are appended after the fixed script-src sources. For example, with {"'sha256-x'"} the
// text begins "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self'
// 'unsafe-inline'".
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const CspDirective& d : csp_directives()) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += ' ' + s;
    if (d.name == "script-src") {
      for (const std::string& h : script_hashes) out += ' ' + h;
    }
  }
  return out;
}

// A function-local static is built on first use, so the returned reference stays valid for the
// whole program.
const std::vector<std::string_view>& allowed_shell_facilities() {
  static const std::vector<std::string_view> facilities = {
      "plugin:event|listen",          "plugin:event|unlisten",
      "plugin:event|emit",            "plugin:window|minimize",
      "plugin:window|close",          "plugin:window|toggle_maximize",
      "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
      "plugin:window|is_maximized",   "plugin:dialog|save",
      "plugin:fs|write_file",         "plugin:fs|open",
      "plugin:fs|write",              "plugin:fs|write_text_file",
  };
  return facilities;
}

bool shell_facility_allowed(std::string_view facility) {
  const auto& all = allowed_shell_facilities();
  // An exact, case-sensitive match against the list; a prefix such as "plugin:fs" alone is not
  // allowed.
  return std::find(all.begin(), all.end(), facility) != all.end();
}

AppContext build_app_context() {
  AppContext c;
  c.identifier = std::string(APP_IDENTIFIER);
  c.product_name = std::string(PRODUCT_NAME);
  c.version = std::string(APP_VERSION);
  c.package_name = std::string(PACKAGE_NAME);
  c.icon = std::string(APP_ICON);
  c.window.label = std::string(WINDOW_LABEL);
  c.window.start_page = std::string(START_PAGE);
  c.window.title = std::string(WINDOW_TITLE);
  c.window.width_px = WINDOW_WIDTH_PX;
  c.window.height_px = WINDOW_HEIGHT_PX;
  c.window.decorations = WINDOW_DECORATIONS;
  c.window.minimizable = WINDOW_MINIMIZABLE;
  c.window.maximizable = WINDOW_MAXIMIZABLE;
  c.window.closable = WINDOW_CLOSABLE;
  // Called without hashes, so the stored policy carries none.
  c.content_security_policy = content_security_policy();
  for (std::string_view f : allowed_shell_facilities()) c.allowed_facilities.emplace_back(f);
  c.dev_server_port = DEV_SERVER_PORT;
  return c;
}

namespace {

struct BuildJob {
  std::optional<AppContext> context;
  std::string error;
};

// Every exception is caught here, so none escapes the thread function. On failure the context
// stays empty and the error holds the text.
void* build_on_thread(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    job->context = build_app_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context_on_own_thread() {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK_BYTES);
  BuildJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_on_thread, &job);
  // The attribute object is destroyed whether or not pthread_create succeeded.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  // job lives on this stack frame, so the thread must be joined before the function returns.
  pthread_join(thread, nullptr);
  // An empty context after the join means build_app_context threw.
  if (!job.context) {
    return fail("generated configuration failed during creation: " + job.error);
  }
  return std::move(*job.context);
}

}  // namespace tavrin::config
