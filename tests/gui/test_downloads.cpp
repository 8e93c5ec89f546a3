// Downloads from the window: the save dialog, the staging beside the target, the status panel,
// cancelling. The file a person already has is never lost.
#include "tests/gui/main_form_fixture.h"

#include "tests/support/test_folder.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

namespace {

// How long GTK shows an activated button pressed before it clicks (its ACTIVATE_TIMEOUT).
constexpr int kGtkButtonActivateMs = 250;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class DownloadTest : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/links.html", {200, "text/html",
                                 "<title>Files</title><a id=report href=/report>report</a> "
                                 "<a id=hang href=/hang>hang</a> <a id=zip href=/files/archive.zip>zip</a> "
                                 "<a id=long href=/long>long</a>"});
    // A type the engine cannot show, sent without Content-Disposition.
    m_server.add("/files/archive.zip", {200, "application/zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')});
    // A name longer than a file name may be.
    m_server.add("/long", {200, "text/plain", "long"});
    m_server.add_headers("/long", {{"Content-Disposition", "attachment; filename=\"" + std::string(300, 'n') + ".txt\""}});
    m_server.add("/report", {200, "text/plain", "the new report"});
    m_server.add_headers("/report", {{"Content-Disposition", "attachment; filename=\"report.txt\""}});
    ormelin::testing::Response hanging{200, "application/octet-stream", std::string(100000, 'x')};
    hanging.never_ends = true;
    m_server.add("/hang", hanging);
    m_server.add_headers("/hang", {{"Content-Disposition", "attachment; filename=\"big.bin\""}});
    MainFormTest::SetUp();
    open(m_server.url("/links.html"));
    std::ofstream(m_folder.file("report.txt")) << "the user's own report";
    std::ofstream(m_folder.file("big.bin")) << "the user's own big file";
  }
  void TearDown() override {
    MainForm::destroy_windows();  // one a test opened as its witness
    MainFormTest::TearDown();
  }

  // Clicks the link and waits for the download's save dialog.
  Gtk::FileChooserDialog& click_and_wait_for_dialog(const std::string& id) {
    evaluate("document.getElementById('" + id + "').click(); return null;");
    EXPECT_TRUE(pump_until([&] { return m_access->downloads().dialog() != nullptr; }, 10000));
    return *m_access->downloads().dialog();
  }

  std::vector<std::string> files() {
    auto names = m_folder.entries();
    std::sort(names.begin(), names.end());
    return names;
  }

  // Accepts a name that exists: GTK asks whether to replace the file, and the answer is `yes`.
  void accept_replacing(Gtk::FileChooserDialog& dialog, const std::string& path, bool yes) {
    accept_save_dialog(dialog, path);
    Gtk::MessageDialog* question = nullptr;
    ASSERT_TRUE(pump_until([&] {
      for (auto* window : Gtk::Window::list_toplevels())
        if (auto* box = dynamic_cast<Gtk::MessageDialog*>(window); box && box->get_visible()) question = box;
      return question != nullptr;
    }, 5000)) << "GTK did not ask before replacing the file";
    EXPECT_NE(std::string(question->property_text().get_value()).find("already exists"), std::string::npos);
    question->response(yes ? Gtk::ResponseType::ACCEPT : Gtk::ResponseType::CANCEL);
    // GTK takes a yes by activating the dialog's Save button, which clicks only once it has
    // shown itself pressed. After a no, a timeout of ours due no sooner is the witness: a yes
    // would have clicked Save (which hides the dialog and starts the save) before it runs.
    if (yes) ASSERT_TRUE(pump_until([&] { return !dialog.get_visible(); }, 5000)) << "GTK did not take the yes";
    else ormelin::testing::pump_past_timeouts(kGtkButtonActivateMs);
  }

  void wait_ended() {
    // A download ends once the engine has said so (after removing what it wrote) and its file
    // is in place or gone: nothing of it comes later.
    ASSERT_TRUE(pump_until([&] { return !m_access->downloads().running(); }, 10000));
  }

  ormelin::testing::TestFolder m_folder;
};

TEST_F(DownloadTest, AskedForAFileAndTheFileThereIsKeptUnlessReplacedThroughTheDialog) {
  // Cancelled in the dialog: nothing written, the file there as it was.
  {
    auto& dialog = click_and_wait_for_dialog("report");
    EXPECT_EQ(std::string(dialog.get_current_name()), "report.txt");
    dialog.response(Gtk::ResponseType::CANCEL);
    wait_ended();
    EXPECT_EQ(contents(m_folder.file("report.txt")), "the user's own report");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin", "report.txt"}));
    EXPECT_EQ(m_access->status(), "Download of report.txt cancelled");
  }
  // Saved under another name: a new file, the old one untouched.
  {
    auto& dialog = click_and_wait_for_dialog("report");
    accept_save_dialog(dialog, m_folder.file("report (2).txt"));
    wait_ended();
    EXPECT_EQ(contents(m_folder.file("report (2).txt")), "the new report");
    EXPECT_EQ(contents(m_folder.file("report.txt")), "the user's own report");
    EXPECT_EQ(m_access->status(), "Downloaded report (2).txt");
  }
  // GTK asks before the file is replaced; no keeps it, and the dialog stays.
  {
    auto& dialog = click_and_wait_for_dialog("report");
    accept_replacing(dialog, m_folder.file("report.txt"), false);
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_EQ(contents(m_folder.file("report.txt")), "the user's own report");
    // Yes: the new content.
    accept_replacing(dialog, m_folder.file("report.txt"), true);
    wait_ended();
    EXPECT_EQ(contents(m_folder.file("report.txt")), "the new report");
    EXPECT_EQ(m_access->status(), "Downloaded report.txt");
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"big.bin", "report (2).txt", "report.txt"}));
}

TEST_F(DownloadTest, AnUnfinishedDownloadLeavesNoFileAndKeepsTheOneItWasToReplace) {
  // Stop and Escape each end a download that is under way.
  for (const bool by_escape : {false, true}) {
    auto& dialog = click_and_wait_for_dialog("hang");
    accept_replacing(dialog, m_folder.file("big.bin"), true);
    ASSERT_TRUE(pump_until([&] { return m_access->status().rfind("Downloading big.bin", 0) == 0; }, 10000))
        << m_access->status();
    ormelin::testing::pump_for(200);
    EXPECT_TRUE(m_access->downloads().running());
    if (by_escape) m_access->key(GDK_KEY_Escape, Gdk::ModifierType(0));
    else activate("stop");
    wait_ended();
    EXPECT_EQ(m_access->status(), "Download of big.bin cancelled");
    EXPECT_EQ(contents(m_folder.file("big.bin")), "the user's own big file");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin", "report.txt"}));
  }
}

TEST_F(DownloadTest, AWindowThatGoesTakesItsDownloadAlong) {
  auto& dialog = click_and_wait_for_dialog("hang");
  accept_save_dialog(dialog, m_folder.file("fresh.bin"));
  ASSERT_TRUE(pump_until([&] { return m_access->status().rfind("Downloading", 0) == 0; }, 10000));
  m_form->hide();
  m_form.reset();

  // The witness: a download of another window, started once the first window has gone. The
  // engine hears of the first one's end (and removes what it wrote) before it is told where
  // this one goes: both go to its network process over one connection, in turn.
  MainForm& other = MainForm::open_window(m_server.url("/links.html"));
  MainFormTestAccess access{other};
  ASSERT_TRUE(pump_until([&] { return access.browser().location_name() == "Files" && !access.browser().is_loading(); }))
      << "the second window did not load its page";
  access.browser().run_script(PageScript{"document.getElementById('report').click(); return null;", "test"},
                              [](const ScriptResult&) {});
  ASSERT_TRUE(pump_until([&] { return access.downloads().dialog() != nullptr; }, 10000));
  accept_save_dialog(*access.downloads().dialog(), m_folder.file("report (2).txt"));
  ASSERT_TRUE(pump_until([&] { return !access.downloads().running(); }, 10000));
  EXPECT_EQ(contents(m_folder.file("report (2).txt")), "the new report");

  EXPECT_EQ(files(), (std::vector<std::string>{"big.bin", "report (2).txt", "report.txt"}));
}

// A link to a type the engine cannot show downloads like an attachment; the page stays.
TEST_F(DownloadTest, ALinkToATypeThePageCannotShowDownloads) {
  evaluate("document.getElementById('zip').click(); return null;");
  ASSERT_TRUE(pump_until([&] { return m_access->downloads().dialog() != nullptr; }, 10000)) << "the link did nothing";
  auto& dialog = *m_access->downloads().dialog();
  EXPECT_EQ(std::string(dialog.get_current_name()), "archive.zip");
  accept_save_dialog(dialog, m_folder.file("archive.zip"));
  wait_ended();
  EXPECT_EQ(contents(m_folder.file("archive.zip")).size(), 22u);
  EXPECT_EQ(m_access->status(), "Downloaded archive.zip");
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/links.html"));
  // View Source and Properties still describe the page shown, not the file downloaded.
  std::optional<MainResource> source;
  m_access->browser().main_resource([&](const MainResource& resource) { source = resource; });
  std::optional<WebBrowser::PageProperties> properties;
  m_access->browser().page_properties([&](const WebBrowser::PageProperties& shown) { properties = shown; });
  ASSERT_TRUE(pump_until([&] { return source && properties; }, 10000));
  EXPECT_EQ(source->uri, m_server.url("/links.html"));
  EXPECT_EQ(source->data.substr(0, 20), "<title>Files</title>");
  EXPECT_EQ(properties->mime_type, "text/html");
}

// A server's name longer than a file name may be is offered shortened, its extension kept,
// and saves as offered.
TEST_F(DownloadTest, AnOverLongNameIsOfferedShortenedWithItsExtension) {
  auto& dialog = click_and_wait_for_dialog("long");
  const std::string offered = dialog.get_current_name();
  EXPECT_LE(offered.size(), 255u);
  EXPECT_EQ(offered.substr(offered.size() - 4), ".txt");
  EXPECT_EQ(offered.rfind("nnnn", 0), 0u);
  accept_save_dialog(dialog, m_folder.file(offered));
  wait_ended();
  EXPECT_EQ(contents(m_folder.file(offered)), "long");
}

}  // namespace ormelin::testing_support
