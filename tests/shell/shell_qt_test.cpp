// The Qt side: the window as configured, and the bridge's routing, threading and save rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWebEngineProfile>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "main/command_table.h"
#include "main/config.h"
#include "shell/bridge.h"
#include "shell/embedded_files.h"
#include "shell/main_window.h"
#include "shell/reply_store.h"

namespace tavrin::shell {
namespace {

namespace fs = std::filesystem;

// One QApplication for the whole test binary, created on the first call. The variables are set
// before it is constructed, since Qt reads them at start-up; the platform is set only if not
// already present, while the sandbox is always disabled. argc and argv are static because the
// application keeps referring to them.
QApplication& app() {
  static int argc = 1;
  static char name[] = "tavrin_shell_qt_test";
  static char* argv[] = {name, nullptr};
  // Offscreen, and without the engine's sandbox, which cannot run as root (as on CI).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Each reply also records the thread it arrived on; id -1 marks the empty reply a timed-out call
// returns.
struct Reply {
  int id = -1;
  bool ok = false;
  QString text;
  QThread* thread = nullptr;
};

// Records window actions in order, answers the save dialog with the preset answer (none means
// cancelled), and keeps the options the bridge passed to it.
class FakeWindow : public WindowControls {
 public:
  void minimize() override { calls << "minimize"; }
  void toggle_maximize() override {
    calls << "toggle";
    maximized = !maximized;
  }
  void close_window() override { calls << "close"; }
  void start_dragging() override { calls << "drag"; }
  bool is_maximized() const override { return maximized; }
  std::optional<QString> choose_save_path(const SaveDialogOptions& options) override {
    last_options = options;
    return answer;
  }
  QStringList calls;
  bool maximized = false;
  std::optional<QString> answer;
  SaveDialogOptions last_options;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    bridge_ = std::make_unique<Bridge>(window_, std::vector<std::string>(config::allowed_shell_facilities().begin(),
                                                                           config::allowed_shell_facilities().end()));
    // Connected without a context object, so the lambda runs on whichever thread emits reply, and
    // currentThread shows that emitting thread.
    QObject::connect(bridge_.get(), &Bridge::reply, [this](int id, bool ok, const QString& text) {
      replies_.push_back(Reply{id, ok, text, QThread::currentThread()});
    });
    char tmpl[] = "/tmp/tavrin-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sends one call and waits (processing events) for its reply.
  Reply call(const QString& command, const QString& args) {
    // Ids rise with each call. Replies from worker threads arrive only while events are processed,
    // so the loop pumps events in 20 ms slices for up to 30 seconds and gives a failure and an
    // empty reply if none comes.
    const int id = ++next_id_;
    bridge_->invoke(id, command, args);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
      for (const Reply& r : replies_) {
        if (r.id == id) return r;
      }
      app().processEvents(QEventLoop::AllEvents, 20);
    }
    ADD_FAILURE() << "no reply to " << command.toStdString();
    return {};
  }

  // Members are destroyed in reverse order, so bridge_ goes before window_.
  FakeWindow window_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<Reply> replies_;
  int next_id_ = 0;
  fs::path dir_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShellWindow, FramelessWithTheConfiguredSizeAndTitle) {
  app();
  QWebEngineProfile profile;  // off the record: the test leaves nothing on disk
  config::AppContext context = config::build_app_context();
  MainWindow window(context.window, &profile, false, std::nullopt);
  window.show();
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.size(), QSize(1200, 800));
  EXPECT_EQ(window.windowTitle().toStdString(), "TAVRIN 塔文 2.0.10 - Android Performance Testing");
  EXPECT_EQ(window.minimumSize(), QSize(0, 0));
  // The window's own close (title-bar button, window manager) takes the same road as the page's.
  int closes = 0;
  window.set_close_handler([&closes] { ++closes; });
  window.close();
  window.close_window();
  EXPECT_EQ(closes, 2);
  // The page refuses to leave the program's scheme.
  class Probe : public ShellPage {
   public:
    using ShellPage::acceptNavigationRequest;
    using ShellPage::ShellPage;
  } probe(&profile, false, nullptr);
  EXPECT_TRUE(probe.acceptNavigationRequest(QUrl("tavrin://app/index.html"), QWebEnginePage::NavigationTypeTyped, true));
  EXPECT_FALSE(probe.acceptNavigationRequest(QUrl("https://example.com/"), QWebEnginePage::NavigationTypeLinkClicked, true));
  EXPECT_FALSE(probe.acceptNavigationRequest(QUrl("tavrin://other/index.html"), QWebEnginePage::NavigationTypeTyped, true));
  EXPECT_FALSE(probe.acceptNavigationRequest(QUrl("file:///etc/passwd"), QWebEnginePage::NavigationTypeTyped, false));
  EXPECT_FALSE(probe.acceptNavigationRequest(QUrl("about:blank"), QWebEnginePage::NavigationTypeTyped, true));
  EXPECT_FALSE(probe.acceptNavigationRequest(QUrl("tavrin://app:8080/index.html"), QWebEnginePage::NavigationTypeTyped, true));
  // A route of the front end is its start page; a frame never loads, not even the start page.
  EXPECT_TRUE(probe.acceptNavigationRequest(QUrl("tavrin://app/records"), QWebEnginePage::NavigationTypeTyped, true));
  EXPECT_FALSE(probe.acceptNavigationRequest(QUrl("tavrin://app/index.html"), QWebEnginePage::NavigationTypeTyped, false));
  // A script, style or image of ours is never shown as a document: it carries no policy.
  for (std::size_t i = 0; i < EMBEDDED_ASSETS.count; ++i) {
    const std::string path = EMBEDDED_ASSETS.files[i].path;
    const bool page = path.ends_with(".html");
    EXPECT_EQ(is_app_page(QUrl(QString::fromStdString("tavrin://app" + path))), page) << path;
  }
}

TEST_F(BridgeTest, CommandRepliesComeBackOnTheWindowThread) {
  // Answers from a detached thread, so the bridge has to carry each reply back to the application
  // thread itself.
  bridge_->set_command_runner([](std::string name, std::string args, std::function<void(bool, std::string)> done) {
    std::thread([name, args, done] {
      if (name == "echo") {
        done(true, args);
      } else {
        done(false, "未找到命令：" + name);
      }
    }).detach();
  });
  Reply ok = call("echo", "{\"a\":\"中文\"}");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text.toStdString(), "{\"a\":\"中文\"}");
  // Proves the reply was emitted on the application thread, not on the worker.
  EXPECT_EQ(ok.thread, app().thread());
  // The runner matches names by exact case, so "Echo" fails.
  Reply bad = call("Echo", "{}");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.toStdString(), "未找到命令：Echo");
}

TEST_F(BridgeTest, AnswersOwedToAReplacedDocumentAreDropped) {
  std::vector<std::function<void(bool, std::string)>> owed;
  bridge_->set_command_runner([&](std::string, std::string, std::function<void(bool, std::string)> done) {
    owed.push_back(std::move(done));
  });
  // Both requests reuse id 1; only the one made after new_document may be answered.
  bridge_->invoke(1, "get_devices", "{}");
  bridge_->new_document();  // the page reloaded; its request numbers start over
  bridge_->invoke(1, "get_devices", "{}");
  ASSERT_EQ(owed.size(), 2u);
  owed[0](true, "[\"old\"]");
  owed[1](true, "[\"new\"]");
  // Two passes give any queued delivery a chance to arrive before counting.
  app().processEvents();
  app().processEvents();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].text.toStdString(), "[\"new\"]");
}

TEST_F(BridgeTest, EventsFromAnyThreadArriveQueuedOnTheWindowThread) {
  std::vector<std::pair<QString, QThread*>> seen;
  QObject::connect(bridge_.get(), &Bridge::event, [&](const QString& name, const QString& payload) {
    seen.emplace_back(name + " " + payload, QThread::currentThread());
  });
  // join means the event was posted before the check below, so an empty list proves it was queued
  // and not delivered directly.
  std::thread([this] { bridge_->post_event("diag", "{\"msg\":\"采集\",\"ts\":1}"); }).join();
  EXPECT_TRUE(seen.empty());  // queued, not delivered on the caller's thread
  QElapsedTimer timer;
  timer.start();
  while (seen.empty() && timer.elapsed() < 30000) app().processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first.toStdString(), "diag {\"msg\":\"采集\",\"ts\":1}");
  EXPECT_EQ(seen[0].second, app().thread());
}

TEST_F(BridgeTest, WindowButtonsAndRefusedFacilities) {
  EXPECT_TRUE(call("plugin:window|minimize", "{}").ok);
  EXPECT_TRUE(call("plugin:window|toggle_maximize", "{}").ok);
  // Answered with JSON true after the one toggle; is_maximized itself is not in the recorded
  // calls, since the fake records only actions.
  EXPECT_EQ(call("plugin:window|is_maximized", "{}").text, "true");
  EXPECT_TRUE(call("plugin:window|start_dragging", "{}").ok);
  EXPECT_TRUE(call("plugin:window|close", "{}").ok);
  EXPECT_EQ(window_.calls, (QStringList{"minimize", "toggle", "drag", "close"}));

  // Each of these is missing from the configured list, so each gets the not-allowed message naming
  // it.
  for (const char* refused : {"plugin:dialog|open", "plugin:fs|read_text_file", "plugin:fs|remove",
                              "plugin:window|set_size", "plugin:webview|create_webview_window"}) {
    Reply r = call(refused, "{}");
    EXPECT_FALSE(r.ok) << refused;
    EXPECT_EQ(r.text.toStdString(), std::string("不允许调用窗口功能：") + refused);
  }
  // Without a command runner the core is not there yet: a clear text, not silence.
  EXPECT_EQ(call("get_devices", "{}").text.toStdString(), "程序核心尚未就绪");
}

TEST_F(BridgeTest, FilesAreWritableOnlyAtThePathJustChosen) {
  const QString chosen = QString::fromStdString((dir_ / "报告.csv").string());
  const QString other = QString::fromStdString((dir_ / "other.csv").string());
  auto write_text = [&](const QString& path, const QString& text) {
    // The JSON is built by hand; the paths here contain no quotes or backslashes, and the doubled
    // backslash in the text is JSON's escape for a newline.
    return call("plugin:fs|write_text_file", "{\"path\":\"" + path + "\",\"text\":\"" + text + "\"}");
  };

  Reply early = write_text(chosen, "x");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.text, "只能写入刚在保存对话框中选择的文件：" + chosen);

  window_.answer = chosen;
  Reply picked = call("plugin:dialog|save",
                      "{\"title\":\"导出\",\"defaultPath\":\"run.csv\",\"filters\":[{\"name\":\"CSV\",\"extensions\":[\"csv\"]}]}");
  ASSERT_TRUE(picked.ok);
  // The dialog's answer comes back as a JSON string, and the choice becomes the one writable path.
  EXPECT_EQ(picked.text, "\"" + chosen + "\"");
  EXPECT_EQ(window_.last_options.title, "导出");
  ASSERT_EQ(window_.last_options.filters.size(), 1u);
  EXPECT_EQ(window_.last_options.filters[0].extensions, QStringList{"csv"});

  EXPECT_FALSE(write_text(other, "x").ok);
  EXPECT_FALSE(fs::exists(other.toStdString()));
  ASSERT_TRUE(write_text(chosen, "帧率,60\\n").ok);
  EXPECT_EQ(read_all(chosen.toStdString()), "帧率,60\n");
  // One choice, one export: a second write needs the dialog again.
  EXPECT_FALSE(write_text(chosen, "again").ok);
  EXPECT_EQ(read_all(chosen.toStdString()), "帧率,60\n");

  // Bytes travel as Base64; broken Base64 writes nothing and leaves the choice standing.
  ASSERT_TRUE(call("plugin:dialog|save", "{}").ok);
  // A character outside the alphabet and a missing base64 field both fail without writing, and the
  // later successful write shows the grant survived them.
  EXPECT_FALSE(call("plugin:fs|write_file", "{\"path\":\"" + chosen + "\",\"base64\":\"UEs*\"}").ok);
  EXPECT_FALSE(call("plugin:fs|write_file", "{\"path\":\"" + chosen + "\"}").ok);
  EXPECT_EQ(read_all(chosen.toStdString()), "帧率,60\n");
  // These eight characters decode to the six bytes checked below.
  Reply bytes = call("plugin:fs|write_file", "{\"path\":\"" + chosen + "\",\"base64\":\"UEsDBAD/\"}");
  ASSERT_TRUE(bytes.ok) << bytes.text.toStdString();
  EXPECT_EQ(read_all(chosen.toStdString()), std::string("PK\x03\x04\x00\xff", 6));

  // Cancelling the dialog answers null and withdraws the earlier choice.
  ASSERT_TRUE(call("plugin:dialog|save", "{}").ok);
  window_.answer.reset();
  // A cancelled dialog answers JSON null and withdraws the earlier choice.
  Reply cancelled = call("plugin:dialog|save", "{}");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
  EXPECT_FALSE(write_text(chosen, "late").ok);

  // filters must be an array and the arguments must be an object.
  EXPECT_FALSE(call("plugin:dialog|save", "{\"filters\":\"csv\"}").ok);
  EXPECT_FALSE(call("plugin:dialog|save", "[1]").ok);
}

TEST_F(BridgeTest, TheDialogGetsAFileNameAndItsAnswerTheFiltersEnding) {
  // The page proposes a dotfile in the home folder under a CSV filter.
  window_.answer = QString::fromStdString((dir_ / ".bashrc").string());
  Reply r = call("plugin:dialog|save",
                 "{\"defaultPath\":\"/root/.bashrc\",\"filters\":[{\"name\":\"CSV\",\"extensions\":[\"csv\"]}]}");
  ASSERT_TRUE(r.ok);
  // The proposed path is reduced to its last name without leading dots.
  EXPECT_EQ(window_.last_options.default_path, "bashrc");
  const QString written = QString::fromStdString((dir_ / ".bashrc.csv").string());
  // The answer without a CSV ending gets ".csv", and that longer path is both returned and
  // granted.
  EXPECT_EQ(r.text, "\"" + written + "\"");
  // The raw dialog answer is not writable; only the returned path is.
  EXPECT_FALSE(call("plugin:fs|write_text_file", "{\"path\":\"" + window_.answer.value() + "\",\"text\":\"x\"}").ok);
  EXPECT_TRUE(call("plugin:fs|write_text_file", "{\"path\":\"" + written + "\",\"text\":\"x\"}").ok);
  EXPECT_FALSE(fs::exists(dir_ / ".bashrc"));
  // A star and a path-like extension are refused, so the whole dialog call fails.
  for (const char* filters : {"[{\"name\":\"全部\",\"extensions\":[\"*\"]}]", "[{\"name\":\"x\",\"extensions\":[\"../x\"]}]"}) {
    EXPECT_FALSE(call("plugin:dialog|save", QString("{\"filters\":") + filters + "}").ok) << filters;
  }
}

TEST_F(BridgeTest, ANewDocumentWithdrawsTheSaveChoice) {
  const QString chosen = QString::fromStdString((dir_ / "a.csv").string());
  window_.answer = chosen;
  ASSERT_TRUE(call("plugin:dialog|save", "{}").ok);
  // documentStarted withdraws the grant, so the reloaded page cannot use the old choice.
  bridge_->documentStarted();  // the page reloaded
  Reply r = call("plugin:fs|write_text_file", "{\"path\":\"" + chosen + "\",\"text\":\"x\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "只能写入刚在保存对话框中选择的文件：" + chosen);
  EXPECT_FALSE(fs::exists(chosen.toStdString()));
}

TEST_F(BridgeTest, OversizedCallsAndAFullQueueAreRefusedBeforeQueueing) {
  std::vector<std::function<void(bool, std::string)>> owed;
  std::size_t queued_bytes = 0;
  bridge_->set_command_runner([&](std::string, std::string args, std::function<void(bool, std::string)> done) {
    queued_bytes += args.size();
    owed.push_back(std::move(done));
  });
  // One byte over the limit, counted in UTF-8 ("中" takes three).
  const QString over = "\"" + QString(int(COMMAND_ARGS_MAX_BYTES / 3), QChar(0x4e2d)) + "\"";
  Reply big = call("get_devices", over);
  EXPECT_FALSE(big.ok);
  // Refused before reaching the runner, with the message naming the command and the byte count.
  EXPECT_EQ(big.text.toStdString(), arguments_too_large_message("get_devices", COMMAND_ARGS_MAX_BYTES + 1));
  EXPECT_TRUE(owed.empty());

  // Calls that workers have not answered: bounded in bytes...
  const QString full = "\"" + QString(int(COMMAND_ARGS_MAX_BYTES) - 2, QChar('a')) + "\"";
  // fit is how many full-size calls the pending-bytes budget holds.
  const std::size_t fit = PENDING_COMMAND_ARGS_MAX_BYTES / COMMAND_ARGS_MAX_BYTES;
  for (std::size_t i = 0; i < fit; ++i) bridge_->invoke(1000 + int(i), "get_devices", full);
  Reply refused = call("get_devices", full);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.toStdString(), "等待答复的命令过多，命令 get_devices 未执行，请稍后再试");
  EXPECT_EQ(owed.size(), fit);
  // Every accepted call reached the runner whole, and the refused one never did.
  EXPECT_EQ(queued_bytes, fit * COMMAND_ARGS_MAX_BYTES);
  // ...and in number; an answer makes room again.
  for (auto& done : owed) done(true, "null");
  owed.clear();
  while (bridge_->pending_commands() > 0) app().processEvents(QEventLoop::AllEvents, 20);
  // Small arguments now hit the count limit instead of the byte limit.
  for (std::size_t i = 0; i < PENDING_COMMANDS_MAX; ++i) bridge_->invoke(2000 + int(i), "get_tags", "{}");
  EXPECT_FALSE(call("get_tags", "{}").ok);
  EXPECT_EQ(owed.size(), PENDING_COMMANDS_MAX);
  owed.front()(true, "[]");
  while (bridge_->pending_commands() == PENDING_COMMANDS_MAX) app().processEvents(QEventLoop::AllEvents, 20);
  // The refused call never reached the runner.
  EXPECT_TRUE(owed.size() == PENDING_COMMANDS_MAX);
  // After one answer arrives, a new call fits again.
  bridge_->invoke(5000, "get_tags", "{}");
  EXPECT_EQ(owed.size(), PENDING_COMMANDS_MAX + 1);
  for (std::size_t i = 1; i < owed.size(); ++i) owed[i](true, "[]");
}

TEST_F(BridgeTest, LargeRepliesWaitOnceForTheLivePageAndSmallOnesAndErrorsTakeTheChannel) {
  // With a reply store, large successful replies are held in parts to be fetched, and only
  // replyHeld is signalled instead of reply.
  ReplyStore store;
  bridge_->set_reply_store(&store);
  struct Held {
    int id;
    std::string token;
    int parts;
  };
  std::vector<Held> held;
  QObject::connect(bridge_.get(), &Bridge::replyHeld,
                   [&](int id, const QString& token, int parts) { held.push_back({id, token.toStdString(), parts}); });
  // Two full parts plus the two brackets, so the reply splits into three parts.
  std::string large = "[" + std::string(2 * LARGE_REPLY_PART_BYTES, ' ') + "]";
  std::string answer;
  bool answer_ok = true;
  bridge_->set_command_runner([&](std::string, std::string, std::function<void(bool, std::string)> done) {
    // The answer text and flag are copied when each call is made, so changing them later does not
    // affect calls already sent.
    std::thread([done, text = answer, ok = answer_ok] { done(ok, text); }).detach();
  });
  auto wait_held = [&](std::size_t n) {
    QElapsedTimer timer;
    timer.start();
    while (held.size() < n && timer.elapsed() < 30000) app().processEvents(QEventLoop::AllEvents, 20);
    return held.size() == n;
  };

  answer = large;
  bridge_->invoke(7, "get_history_update", "{}");
  ASSERT_TRUE(wait_held(1));
  EXPECT_EQ(held[0].id, 7);
  EXPECT_TRUE(replies_.empty());
  const std::string token = held[0].token;
  // 36 characters, the usual text form of a UUID.
  EXPECT_EQ(token.size(), 36u);
  ASSERT_EQ(held[0].parts, 3);
  EXPECT_FALSE(store.take_part("00000000-0000-4000-8000-000000000000", 0));
  // A part index equal to the part count is out of range.
  EXPECT_FALSE(store.take_part(token, 3));
  std::string whole;
  for (std::size_t i : {2u, 0u, 1u}) {
    auto part = store.take_part(token, i);
    ASSERT_TRUE(part);
    EXPECT_FALSE(store.take_part(token, i)) << "served once";
    // Parts are put back at their known offsets: 0 at the start, 1 after one full part, 2 at the
    // end; taking them in the order 2, 0, 1 shows any order works.
    whole.insert(i == 2 ? whole.size() : i == 0 ? 0 : LARGE_REPLY_PART_BYTES, part->bytes());
  }
  EXPECT_EQ(whole, large);
  EXPECT_EQ(store.held(), 0u) << "let go once every part was taken";

  // Under the size, and every error whatever its size, stay on the channel.
  answer = std::string(LARGE_REPLY_MIN_BYTES - 1, '1');
  EXPECT_TRUE(call("get_tags", "{}").ok);
  answer = large;
  answer_ok = false;
  // An error twice the part size still goes out as the reply text, and no new reply is held.
  Reply failed = call("get_tags", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text.size(), qsizetype(large.size()));
  EXPECT_EQ(held.size(), 1u);

  // A new document cannot fetch what the previous one was owed, and a page that never fetches
  // makes the window hold only so many.
  answer_ok = true;
  bridge_->invoke(8, "get_history_update", "{}");
  ASSERT_TRUE(wait_held(2));
  bridge_->documentStarted();
  // documentStarted drops what was held for the earlier document.
  EXPECT_FALSE(store.take_part(held[1].token, 0));
  // Holding past the cap still leaves exactly HELD_REPLIES_MAX replies held.
  for (std::size_t i = 0; i < HELD_REPLIES_MAX + 2; ++i) store.hold("x");
  EXPECT_EQ(store.held(), HELD_REPLIES_MAX);
}

// reply_part_ends returns each part's end offset. A cut that falls on a UTF-8 continuation byte
// moves back to the start of that character; empty text gives one end at 0.
TEST(ReplyParts, PartsEndOnWholeUtf8SequencesAndCoverTheText) {
  struct Case {
    std::string text;
    std::size_t part_bytes;
    std::vector<std::size_t> ends;
  };
  const std::string han = "\xE4\xB8\xAD";  // three bytes
  const std::vector<Case> cases = {
      {"", 4, {0}},
      {"abcd", 4, {4}},
      {"abcdefghi", 4, {4, 8, 9}},
      {"ab" + han + "cd", 4, {2, 6, 7}},         // the cut at 4 falls inside the character: back to 2
      {"abc" + han + "d", 4, {3, 7}},            // at 4 it is a continuation byte too: back to 3
      {"a" + han + han, 4, {4, 7}},              // at 4 a character starts: cut there
      {std::string(6, '\x80'), 4, {4, 6}},       // not UTF-8: cut where it falls
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_part_ends(c.text, c.part_bytes), c.ends) << c.text.size() << " bytes";
  }
}

}  // namespace
}  // namespace tavrin::shell
