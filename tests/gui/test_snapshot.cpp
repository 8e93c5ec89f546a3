#include "tests/gui/main_form_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/picture_pages.h"
#include "tests/support/test_folder.h"

#include <filesystem>
#include <fstream>

namespace ormelin::testing_support {

namespace fs = std::filesystem;
using ormelin::testing::band_colour;
using ormelin::testing::band_page;
using ormelin::testing::pump_until;
using ormelin::testing::read_image;

class SnapshotTest : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/bands", {200, "text/html", band_page(2000)});
    MainFormTest::SetUp();
  }
  void TearDown() override {
    MainFormTest::TearDown();
    unsetenv("ORMELIN_MAX_PIECE_BYTES");
  }
  Gtk::FileChooserDialog* open_dialog() {
    activate("save-image");
    EXPECT_TRUE(pump_until([&] { return m_access->picture_dialog() && m_access->picture_dialog()->get_visible(); }));
    return m_access->picture_dialog();
  }

  // Runs "Save Image" and answers the dialog with `path`; returns the messages shown.
  std::vector<std::string> save_image(const fs::path& path) {
    start_save_image(path);
    EXPECT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 60000));
    return take_messages();
  }

  // Runs "Save Image" and answers the dialog with `path`, without waiting for the capture.
  void start_save_image(const fs::path& path) {
    Gtk::FileChooserDialog* dialog = open_dialog();
    if (!dialog) return;
    accept_save_dialog(*dialog, path.string());
  }

  // A long capture, in many pieces, of a tall page with a fixed element; returns once it is
  // writing its file (which has no name yet where the file system allows). The page takes 50 ms over each piece, so the capture lasts
  // seconds however fast the machine.
  void start_long_capture(const std::string& page_path = "/long", const std::string& extra = {},
                          bool until_writing = true) {
    const std::string slow =
        "<script>new MutationObserver(() => { const end = Date.now() + 50; while (Date.now() < end) {} })"
        ".observe(document.documentElement, { childList: true, subtree: true, characterData: true });</script>";
    m_server.add(page_path, {200, "text/html",
                             band_page(40000, 500, "<div id='fixed' style='position:fixed;top:0;left:0;"
                                                   "width:50px;height:50px;background:#123456'></div>" +
                                                   slow + extra)});
    open(m_server.url(page_path));
    setenv("ORMELIN_MAX_PIECE_BYTES", std::to_string(1280 * 4 * 600).c_str(), 1);
    start_save_image(m_folder / "long.png");
    if (!until_writing) return;
    ASSERT_TRUE(pump_until([&] {
      return m_access->status().rfind("Saving picture\u2026 ", 0) == 0 || !folder_entries().empty() ||
             !m_access->snapshot_running();
    }, 30000));
    ASSERT_TRUE(m_access->snapshot_running()) << "the capture ended before it could be interrupted";
  }

  // What the capture may have left on the page: its piece style, the fixed element's inline
  // style, the body's inline style.
  std::string capture_traces() {
    return evaluate("const fixed = document.getElementById('fixed');"
                    "return [!!document.getElementById('ormelin-capture-piece'),"
                    " fixed ? fixed.getAttribute('style') : null, document.body.getAttribute('style')];");
  }

  std::string overflow() { return evaluate("return document.body.style.overflowX + '|' + document.body.style.overflowY;"); }

  std::vector<std::string> folder_entries() const { return m_files.entries(); }

  // The files in the folder this process holds open, named or not (an unnamed one reads
  // "#inode (deleted)"): while the capture holds its file, it may still give it a name.
  std::vector<std::string> files_held_open() const {
    std::vector<std::string> held;
    const std::string inside = m_folder.string() + "/";
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
      std::error_code unreadable;
      const std::string target = fs::read_symlink(fd.path(), unreadable).string();
      if (target.rfind(inside, 0) == 0) held.push_back(target);
    }
    return held;
  }

  static std::string current_folder(Gtk::FileChooserDialog& dialog) {
    ormelin::testing::pump_for(300);
    auto folder = dialog.get_current_folder();
    return folder ? folder->get_path() : "(none)";
  }

  ormelin::testing::TestFolder m_files;
  const fs::path& m_folder = m_files.path();
};

TEST_F(SnapshotTest, SavesTheWholePageInEachType) {
  open(m_server.url("/bands"));
  const int width = m_access->browser().widget().get_width();
  evaluate("window.scrollTo(0, 730); return null;");
  for (const auto& [name, tolerance] : {std::pair{"bands.jpg", 12}, {"bands.JPEG", 12}, {"bands.bmp", 0}, {"bands.png", 0}}) {
    EXPECT_TRUE(save_image(m_folder / name).empty()) << name;
    EXPECT_EQ(m_access->status(), std::string("Saved ") + name);
    const auto image = read_image((m_folder / name).string());
    EXPECT_EQ(image.width, width) << name;
    ASSERT_EQ(image.height, 2000) << name;
    for (int band = 0; band < 4; ++band)
      for (const int y : {band * 500 + 2, band * 500 + 250, band * 500 + 497})
        EXPECT_TRUE(ormelin::testing::colours_near(image.pixel(width / 2, y), band_colour(band), tolerance))
            << name << " row " << y;
  }
  EXPECT_EQ(overflow(), "\"|\"");
  // The page is left as the user had it: scrolled where it was, no capture style left over.
  EXPECT_EQ(evaluate("return window.scrollY;"), "730");
  EXPECT_EQ(evaluate("return document.querySelectorAll('style').length;"), "0");
}

// On a display that draws two pixels to the page's one (a HiDPI monitor, GDK_SCALE=2), the
// picture is the whole page at the display's scale, not its top left part. Run at scale 1 with
// the rest and again under GDK_SCALE=2 (tests/CMakeLists.txt).
TEST_F(SnapshotTest, WholePageAtTheDisplayScale) {
  open(m_server.url("/bands"));
  const int scale = m_access->browser().widget().get_scale_factor();
  const int width = m_access->browser().widget().get_width() * scale;
  EXPECT_TRUE(save_image(m_folder / "bands.png").empty());
  const auto image = read_image((m_folder / "bands.png").string());
  EXPECT_EQ(image.width, width);
  ASSERT_EQ(image.height, 2000 * scale);
  for (int band = 0; band < 4; ++band) {
    EXPECT_EQ(image.pixel(width - 2, band * 500 * scale), band_colour(band)) << "band " << band;
    EXPECT_EQ(image.pixel(width - 2, (band + 1) * 500 * scale - 1), band_colour(band)) << "band " << band;
  }
}

// At a page zoom the picture is the page as the window shows it: as wide as the view, and as
// high as the zoomed page, not the window (a short page) nor a pixel more.
TEST_F(SnapshotTest, AtAZoomThePictureIsThePageAsTheWindowShowsIt) {
  m_server.add("/short", {200, "text/html", band_page(248)});
  const int width = m_access->browser().widget().get_width();
  for (const auto& [page, height] : {std::pair<std::string, int>{"/short", 248}, {"/bands", 2000}}) {
    open(m_server.url(page));
    for (const double zoom : {1.5, 1.25, 0.67}) {
      m_access->browser().set_page_zoom(zoom);
      SCOPED_TRACE(page + " at " + std::to_string(zoom));
      const fs::path path = m_folder / ("zoomed-" + std::to_string(static_cast<int>(zoom * 100)) + page.substr(1) + ".png");
      EXPECT_TRUE(save_image(path).empty());
      const auto image = read_image(path.string());
      EXPECT_EQ(image.width, width);
      EXPECT_NEAR(image.height, height * zoom, 1.0);
      for (int band = 0; band * 500 < height; ++band)
        EXPECT_TRUE(ormelin::testing::colours_near(
            image.pixel(width - 2, static_cast<int>((band * 500 + std::min(height - band * 500, 500) / 2) * zoom)),
            band_colour(band), 0))
            << "band " << band;
    }
  }
}

TEST_F(SnapshotTest, JpegAtTheQualityChosenInTheMenuIsWhatCjpegWrites) {
  m_server.add("/mixed", {200, "text/html",
                          "<body style='margin:0'><h1>Text, edges and gradients</h1>"
                          "<div style='height:700px;background:linear-gradient(45deg,#f00,#0f0,#00f)'></div>"});
  open(m_server.url("/mixed"));
  ASSERT_TRUE(save_image(m_folder / "page.bmp").empty());
  for (const int quality : {30, 90, 100}) {
    activate("jpg-quality", Glib::Variant<std::int32_t>::create(quality));
    const auto name = "page-" + std::to_string(quality) + ".jpg";
    ASSERT_TRUE(save_image(m_folder / name).empty());
    EXPECT_TRUE(ormelin::testing::read_bytes((m_folder / name).string()) ==
                ormelin::testing::cjpeg_of((m_folder / "page.bmp").string(), quality, m_folder.string()))
        << "quality " << quality;
  }
}

TEST_F(SnapshotTest, CancelledDialogLeavesThePageAsItWasWithoutInlineOverflow) {
  m_server.add("/inline", {200, "text/html", "<title>Inline</title><body style='overflow-x:scroll'><p>x</p></body>"});
  open(m_server.url("/inline"));
  auto* dialog = open_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(overflow(), "\"hidden|hidden\"");  // hidden while the dialog is open
  EXPECT_EQ(dialog->get_current_name(), "Inline");
  dialog->response(Gtk::ResponseType::CANCEL);
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }));
  EXPECT_EQ(overflow(), "\"|\"");
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_TRUE(take_messages().empty());
}

TEST_F(SnapshotTest, BadNamesAndFoldersAreReportedAndLeaveNoFile) {
  open(m_server.url("/bands"));
  auto messages = save_image(m_folder / "page.gif");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("page.gif"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("PNG (.png)"), std::string::npos) << messages[0];

  // A folder without write permission; with rights that ignore permissions (root), sysfs,
  // where nobody may create files.
  fs::path locked = m_folder / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(locked.c_str(), W_OK) == 0) locked = "/sys";
  messages = save_image(locked / "ormelin-page.png");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("ormelin-page.png"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("Permission denied"), std::string::npos) << messages[0];
  for (const auto& entry : fs::directory_iterator(locked))
    EXPECT_EQ(entry.path().filename().string().find("ormelin-page"), std::string::npos);
  EXPECT_EQ(overflow(), "\"|\"");
}

TEST_F(SnapshotTest, NameWithoutExtensionGetsTheChosenFiltersExtension) {
  open(m_server.url("/bands"));
  EXPECT_TRUE(save_image(m_folder / "plain").empty());
  EXPECT_TRUE(fs::exists(m_folder / "plain.jpg"));
}

// The extension is added after GTK's own question, which saw only "notes": the file the
// completed name would replace is asked about, and Cancel goes back to the dialog.
TEST_F(SnapshotTest, AFileUnderTheCompletedNameIsReplacedOnlyWhenThePersonSaysSo) {
  open(m_server.url("/bands"));
  std::ofstream(m_folder / "notes.jpg") << "the person's own picture";
  start_save_image(m_folder / "notes");
  Gtk::MessageDialog* question = wait_for_replace_question();
  ASSERT_TRUE(question) << "the file was replaced without a question";
  EXPECT_NE(std::string(question->property_text().get_value()).find("\u201cnotes.jpg\u201d"), std::string::npos);
  question->response(Gtk::ResponseType::CANCEL);
  ASSERT_TRUE(pump_until([&] { return m_access->picture_dialog()->get_visible(); }));
  EXPECT_EQ(m_access->picture_dialog()->get_current_name(), "notes");
  EXPECT_EQ(current_folder(*m_access->picture_dialog()), m_folder.string());
  m_access->picture_dialog()->response(Gtk::ResponseType::CANCEL);
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }));
  EXPECT_EQ(ormelin::testing::read_bytes((m_folder / "notes.jpg").string()).size(), 24u);

  start_save_image(m_folder / "notes");
  question = wait_for_replace_question();
  ASSERT_TRUE(question);
  question->response(Gtk::ResponseType::ACCEPT);
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 60000));
  EXPECT_EQ(take_messages(), std::vector<std::string>{});
  EXPECT_EQ(read_image((m_folder / "notes.jpg").string()).height, 2000);
}

// A capture is bound to the page it started on: a navigation ends it at once, with a message
// and no file, and the new page is not touched.
TEST_F(SnapshotTest, NavigationDuringACaptureEndsItAndLeavesTheNewPageAlone) {
  start_long_capture();
  m_server.add("/next", {200, "text/html", "<body style='margin:0'><div id='fixed' style='height:10px'></div></body>"});
  open(m_server.url("/next"));
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 20000));
  EXPECT_EQ(take_messages(), std::vector<std::string>{"The page changed while its picture was being taken; nothing was saved."});
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(capture_traces(), "[false,\"height:10px\",\"margin:0\"]");
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/next"));
}

// Stop (or Escape) ends a capture, says so in the status panel only, and puts the page back as
// it was.
TEST_F(SnapshotTest, StopAndEscapeCancelACaptureWithALineInTheStatusPanel) {
  const std::string untouched = "[false,\"position:fixed;top:0;left:0;width:50px;height:50px;background:#123456\",\"margin: 0px;\"]";
  start_long_capture();
  activate("stop");
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 20000));
  EXPECT_TRUE(take_messages().empty());
  EXPECT_EQ(m_access->status(), "Saving of long.png cancelled");
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(capture_traces(), untouched);

  start_long_capture();
  m_access->key(GDK_KEY_Escape, Gdk::ModifierType(0));
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 20000));
  EXPECT_TRUE(take_messages().empty());
  EXPECT_EQ(m_access->status(), "Saving of long.png cancelled");
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(capture_traces(), untouched);
}

// A page that stops answering in the middle of a capture ends it; once the page answers
// again, it is as it was.
TEST_F(SnapshotTest, PageThatStopsAnsweringIsPutBackWhenItAnswersAgain) {
  m_access->save_image().set_stall_limit(std::chrono::milliseconds(500));
  // Busy for two seconds once the capture cuts the page into pieces.
  const std::string busy =
      "<script>new MutationObserver(() => { const end = Date.now() + 2000; while (Date.now() < end) {} })"
      ".observe(document.documentElement, { childList: true });</script>";
  start_long_capture("/busy", busy, false);  // it stops answering before it writes a row
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 20000));
  EXPECT_EQ(take_messages(),
            std::vector<std::string>{"The page stopped answering while its picture was being taken; nothing was saved."});
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(capture_traces(),
            "[false,\"position:fixed;top:0;left:0;width:50px;height:50px;background:#123456\",\"margin: 0px;\"]");
}

// A long capture shows its progress in the status panel; closing the window in the middle
// leaves no unfinished file.
TEST_F(SnapshotTest, LongCaptureShowsProgressAndClosingTheWindowLeavesNoFile) {
  start_long_capture();
  EXPECT_TRUE(pump_until([&] { return m_access->status().rfind("Saving picture\u2026 ", 0) == 0; }, 20000))
      << m_access->status();
  EXPECT_NE(m_access->status().find(" %"), std::string::npos) << m_access->status();
  ASSERT_FALSE(files_held_open().empty()) << "the capture holds no file to leave";
  m_form->hide();
  m_form.reset();
  // The witness: the capture's file closed. Only the capture could still name it, and once
  // it has let it go, no file can come.
  EXPECT_TRUE(pump_until([&] { return files_held_open().empty(); }, 10000)) << ::testing::PrintToString(files_held_open());
  EXPECT_TRUE(folder_entries().empty());
}

// The pages that set a trap for a whole-page picture (tests/support/picture_pages.cpp), through
// Save Image: the same pictures as ormelin-snap's.
TEST_F(SnapshotTest, TrapsOfRealPagesGiveTheRightPicture) {
  for (const auto& [name, content] : ormelin::testing::picture_page_resources()) {
    m_server.add("/" + name, {200, "image/svg+xml", content});
    std::ofstream((m_folder / name).string()) << content;
  }
  for (const auto& page : ormelin::testing::picture_pages()) {
    SCOPED_TRACE(page.name);
    // What ormelin-snap warns about (a download the page starts) asks the user here.
    if (!page.warns.empty()) continue;
    if (page.local_file) {
      std::ofstream((m_folder / page.name).string()) << page.html;
      open((m_folder / page.name).string());
    } else {
      m_server.add("/" + page.name, {200, "text/html", page.html});
      open(m_server.url("/" + page.name));
    }
    const int width = m_access->browser().widget().get_width();
    const int height = m_access->browser().widget().get_height();
    ASSERT_GE(height, 400);
    const fs::path picture = m_folder / (page.name + ".png");
    EXPECT_TRUE(save_image(picture).empty());
    const auto image = read_image(picture.string());
    EXPECT_EQ(image.width, width);
    page.check(image, width, height);
  }
}

// A part of the page that the engine left undrawn is reported, and nothing is saved.
TEST_F(SnapshotTest, PartLeftUndrawnIsReportedAndNothingSaved) {
  m_server.add("/sections", {200, "text/html", ormelin::testing::text_sections_page()});
  open(m_server.url("/sections"));
  setenv("ORMELIN_TEST_LEAVE_UNDRAWN", "#s5", 1);
  const auto messages = save_image(m_folder / "part.png");
  unsetenv("ORMELIN_TEST_LEAVE_UNDRAWN");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Part of the page was not drawn (rows 4864\u20135119); nothing was saved.");
  EXPECT_TRUE(folder_entries().empty());
  // The section is put back (its style attribute may stay behind, empty).
  EXPECT_EQ(evaluate("return document.getElementById('s5').style.cssText;"), "\"\"");
}

}  // namespace ormelin::testing_support

namespace ormelin::testing_support {

// The page title proposed as the name holds a dot: the picture still gets the chosen
// filter's extension. The dialog opens in the pictures folder, then where the last picture
// went.
TEST_F(SnapshotTest, ATitleWithADotIsSavedWithTheFiltersExtension) {
  m_server.add("/dotted", {200, "text/html", "<title>Release 2.5 notes</title><p>notes"});
  open(m_server.url("/dotted"));
  Gtk::FileChooserDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std::string(dialog->get_current_name()), "Release 2.5 notes");
  std::string pictures = Glib::get_user_special_dir(Glib::UserDirectory::PICTURES);
  if (pictures.empty() || !Glib::file_test(pictures, Glib::FileTest::IS_DIR)) pictures = Glib::get_home_dir();
  EXPECT_EQ(current_folder(*dialog), pictures);
  accept_save_dialog(*dialog, (m_folder / "Release 2.5 notes").string());
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 60000));
  EXPECT_TRUE(take_messages().empty());
  EXPECT_TRUE(fs::exists(m_folder / "Release 2.5 notes.jpg"));

  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(current_folder(*dialog), m_folder.string());
  auto filters = std::const_pointer_cast<Gio::ListModel>(dialog->get_filters());
  dialog->set_filter(std::dynamic_pointer_cast<Gtk::FileFilter>(filters->get_object(2)));  // PNG
  accept_save_dialog(*dialog, (m_folder / "Release 2.5 notes").string());
  ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 60000));
  EXPECT_TRUE(take_messages().empty());
  EXPECT_TRUE(fs::exists(m_folder / "Release 2.5 notes.png"));
}

// Escape typed in each save dialog closes it, and the command opens it again (the same
// dialog, kept by its command). Real keys: runs alone (tests/CMakeLists.txt).
class SaveDialogKeys : public SnapshotTest {};

TEST_F(SaveDialogKeys, EscapeLeavesEverySaveCommandReadyToAskAgain) {
  open(m_server.url("/bands"));
  ASSERT_TRUE(pump_until([&] { return m_form->get_surface() != nullptr; }, 5000));
  struct Case {
    const char* command;
    const char* file;
    std::function<Gtk::FileChooserDialog*()> dialog;
    std::function<bool()> running;
  };
  const Case cases[] = {
      {"save-image", "page.png", [&] { return m_access->picture_dialog(); }, [&] { return m_access->snapshot_running(); }},
      {"save-html", "page.html", [&] { return m_access->page_saving().dialog(); },
       [&] { return m_access->page_saving().running(); }},
      {"save-mht", "page.mht", [&] { return m_access->page_saving().dialog(); },
       [&] { return m_access->page_saving().running(); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.command);
    for (int round = 0; round < 2; ++round) {
      activate(each.command);
      ASSERT_TRUE(pump_until([&] { return each.dialog() && each.dialog()->get_visible(); }, 5000))
          << "no dialog in round " << round;
      xdotool({"key", "Escape"}, each.dialog());
      ASSERT_TRUE(pump_until([&] { return !each.running(); }, 5000));
    }
    activate(each.command);
    ASSERT_TRUE(pump_until([&] { return each.dialog() && each.dialog()->get_visible(); }, 5000));
    accept_save_dialog(*each.dialog(), (m_folder / each.file).string());
    ASSERT_TRUE(pump_until([&] { return !each.running(); }, 30000));
    EXPECT_TRUE(fs::exists(m_folder / each.file));
  }
  EXPECT_TRUE(take_messages().empty());
}

}  // namespace ormelin::testing_support
