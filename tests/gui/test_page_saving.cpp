#include "tests/gui/main_form_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/test_folder.h"

#include "browser/page_saving.h"

#include <gmime/gmime.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace ormelin::testing_support {

namespace fs = std::filesystem;
using ormelin::testing::pump_for;
using ormelin::testing::pump_until;
using ormelin::testing::read_bytes;

// A page in windows-1252 (declared by its meta tag alone) with a picture and a style sheet.
const std::string kCafePage =
    "<!DOCTYPE html>\r\n<html><head><meta charset=\"windows-1252\"><title>Caf\xE9 page</title>\n"
    "<link rel=stylesheet href=\"/style.css\"></head>\n<body>\n<p id=a>Caf\xE9 cr\xE8me \x80 5</p>\n"
    "<p id=b>placeholder</p>\n<p id=c>Typed:</p>\n<img src=\"/pic.png\" alt=\"\">\n</body></html>\n";

// The bytes are not converted, so a saved file can be searched for single windows-1252 bytes such
// as \xE9.
std::string text_of(const std::string& path) {
  const auto bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class PageSavingTest : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/cafe", {200, "text/html", kCafePage});
    m_server.add("/style.css", {200, "text/css", "p { color: teal; }"});
    m_server.add("/pic.png", {200, "image/png", "not really a picture"});
    MainFormTest::SetUp();
  }

  PageSaving& saving() { return m_access->page_saving(); }

  Gtk::FileChooserDialog* open_dialog(const std::string& command) {
    activate(command);
    // A dialog that does not show within 5 seconds is recorded as a failure, but the test goes on
    // and the result may be null.
    EXPECT_TRUE(pump_until([&] { return saving().dialog() && saving().dialog()->get_visible(); }, 5000));
    return saving().dialog();
  }

  // Runs `command` ("save-html" or "save-mht"), answers the dialog with `path` and waits for
  // the save to end; returns the messages shown.
  // GTK asks before replacing a file; `replace` answers yes.
  std::vector<std::string> save(const std::string& command, const fs::path& path, bool replace = false) {
    Gtk::FileChooserDialog* dialog = open_dialog(command);
    if (!dialog) return {"no dialog"};
    accept_save_dialog(*dialog, path.string());
    if (replace) {
      Gtk::MessageDialog* question = nullptr;
      EXPECT_TRUE(pump_until([&] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels())
          if (auto* box = dynamic_cast<Gtk::MessageDialog*>(window); box && box->get_visible()) question = box;
        return question != nullptr;
      }, 5000));
      if (question) question->response(Gtk::ResponseType::ACCEPT);
    }
    // A save ends with its report: its message, if any, is up once it has ended.
    EXPECT_TRUE(pump_until([&] { return !saving().running(); }, 30000));
    return take_messages();
  }

  // The dialog's filters as "name|pattern" (GTK keeps patterns in the filter's attributes).
  std::vector<std::string> filters() {
    std::vector<std::string> names;
    auto list = saving().dialog()->get_filters();
    for (guint i = 0; i < list->get_n_items(); ++i) {
      // The list model hands out plain objects, which have to be cast before the filter's name can
      // be read.
      auto filter = std::dynamic_pointer_cast<const Gtk::FileFilter>(list->get_object(i));
      names.push_back(filter->get_name());
    }
    return names;
  }

  ormelin::testing::TestFolder m_files;
  // This refers to the path inside m_files and must stay declared after it, since members are
  // initialised in the order of their declaration.
  const fs::path& m_folder = m_files.path();
};

TEST_F(PageSavingTest, OneDialogShowsOnlyTheFilterOfTheCommandAndProposesTheTitle) {
  open(m_server.url("/cafe"));
  // The HTML command comes again after the MHT one, so a filter left over from an earlier round
  // would show as a second entry. The space at the end of each name is part of the comparison.
  for (const auto& [command, filter] : {std::pair{"save-html", "Web Page, HTML Only "},
                                        {"save-mht", "Web Archive, Single File "},
                                        {"save-html", "Web Page, HTML Only "}}) {
    Gtk::FileChooserDialog* dialog = open_dialog(command);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(filters(), std::vector<std::string>{filter}) << command;
    // The title was served with the windows-1252 byte \xE9 and is proposed in UTF-8, as \xC3\xA9,
    // without an extension.
    EXPECT_EQ(std::string(dialog->get_current_name()), "Caf\xC3\xA9 page");
    dialog->response(Gtk::ResponseType::CANCEL);
    EXPECT_TRUE(pump_until([&] { return !saving().running(); }));
  }
  EXPECT_TRUE(m_files.entries().empty());
  EXPECT_TRUE(take_messages().empty());
}

// A name typed without an extension gets one after GTK's question: the file under the
// completed name is asked about, and kept unless the person says to replace it.
TEST_F(PageSavingTest, AFileUnderTheCompletedNameIsReplacedOnlyWhenThePersonSaysSo) {
  open(m_server.url("/cafe"));
  for (const auto& [command, file] : {std::pair{"save-html", "page.html"}, {"save-mht", "page.mht"}}) {
    SCOPED_TRACE(command);
    std::ofstream(m_folder / file) << "the person's own page";
    // Declining comes first: the file is then still there, and the second round is asked about the
    // same one.
    for (const bool replace : {false, true}) {
      // Only "page" is typed while the file there is "page.html" or "page.mht", so a question
      // about the typed name alone would not come up.
      accept_save_dialog(*open_dialog(command), (m_folder / "page").string());
      Gtk::MessageDialog* question = wait_for_replace_question();
      ASSERT_TRUE(question) << "the file was replaced without a question";
      question->response(replace ? Gtk::ResponseType::ACCEPT : Gtk::ResponseType::CANCEL);
      if (!replace) {
        // After a no the dialog is back with the name as it was typed, without the extension. The
        // save is still running then, and it takes the cancel below to end it.
        ASSERT_TRUE(pump_until([&] { return saving().dialog()->get_visible(); }));
        pump_for(300);  // the folder listed: GTK reports a listing cut short
        EXPECT_EQ(std::string(saving().dialog()->get_current_name()), "page");
        saving().dialog()->response(Gtk::ResponseType::CANCEL);
      }
      ASSERT_TRUE(pump_until([&] { return !saving().running(); }, 30000));
      // The text must be unchanged after a no and different after a yes, hence the comparison with
      // !replace.
      EXPECT_EQ(text_of((m_folder / file).string()) == "the person's own page", !replace);
    }
  }
  EXPECT_TRUE(take_messages().empty());
}

TEST_F(PageSavingTest, HtmlHoldsScriptAndTypedChangesInThePagesOwnCharset) {
  activate("edit-enabled");  // edit mode applies from the next load on
  open(m_server.url("/cafe"));
  ASSERT_EQ(evaluate("return document.designMode;"), "\"on\"");
  // A script's change, with U+0151 that windows-1252 cannot hold, and typing at the end of #c.
  evaluate("document.getElementById('b').textContent = 'd\\u00e9j\\u00e0 vu \\u0151'; return null;");
  evaluate("const c = document.getElementById('c'); getSelection().collapse(c, c.childNodes.length);"
           "document.execCommand('insertText', false, 'Gr\\u00fc\\u00dfe'); return null;");

  // A name typed without an extension gets ".html".
  EXPECT_TRUE(save("save-html", m_folder / "cafe").empty());
  const std::string saved = text_of((m_folder / "cafe.html").string());
  // The page was served with \r\n after its doctype; the saved file has a single \n there.
  EXPECT_EQ(saved.rfind("<!DOCTYPE html>\n<html>", 0), 0u) << saved;
  EXPECT_NE(saved.find("<meta charset=\"windows-1252\">"), std::string::npos) << saved;
  // The byte \x80 is the euro sign in windows-1252, so it stays one byte.
  EXPECT_NE(saved.find("Caf\xE9 cr\xE8me \x80 5"), std::string::npos) << saved;
  // U+0151 is 337 in decimal. It has no byte in windows-1252 and is written as a numeric character
  // reference, while \xE9 and \xE0 fit and stay bytes.
  EXPECT_NE(saved.find("d\xE9j\xE0 vu &#337;"), std::string::npos) << saved;
  // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
  // would become part of \xDF.
  EXPECT_NE(saved.find("Typed:Gr\xFC\xDF" "e"), std::string::npos) << saved;
  // In UTF-8 the letters é, è, à, ü and ß all begin with the byte \xC3, and the page has no
  // character that is \xC3 in windows-1252.
  EXPECT_EQ(saved.find("\xC3"), std::string::npos) << "UTF-8 in a windows-1252 file";
  EXPECT_EQ(m_files.entries(), std::vector<std::string>{"cafe.html"});

  // Opened again, it reads as it was saved.
  activate("edit-enabled");
  // A file comes without a header naming its character set, so the meta tag in the saved page has
  // to be right for the checks below.
  open("file://" + (m_folder / "cafe.html").string());
  EXPECT_EQ(evaluate("return document.characterSet;"), "\"windows-1252\"");
  EXPECT_EQ(evaluate("return document.getElementById('a').textContent;"), "\"Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 5\"");
  // The reference &#337; is read back as U+0151, which is \xC5\x91 in UTF-8.
  EXPECT_EQ(evaluate("return document.getElementById('b').textContent;"), "\"d\xC3\xA9j\xC3\xA0 vu \xC5\x91\"");
  EXPECT_EQ(evaluate("return document.getElementById('c').textContent;"), "\"Typed:Gr\xC3\xBC\xC3\x9F" "e\"");
  EXPECT_EQ(evaluate("return document.title;"), "\"Caf\xC3\xA9 page\"");
}

TEST_F(PageSavingTest, FailedHtmlSaveKeepsTheFileItWasToReplaceAndLeavesNoOther) {
  open(m_server.url("/cafe"));
  const fs::path target = m_folder / "kept.html";
  std::ofstream(target) << "the old file";

  // A folder nobody may write in (for root, which ignores permissions: a file size limit that
  // stops the write half-way).
  fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec);
  rlimit old_limit{};
  // The write permission has just been taken away, so access() still granting it means the process
  // ignores permissions, as root does.
  const bool as_root = ::access(m_folder.c_str(), W_OK) == 0;
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  if (as_root) {
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered, because a process may raise it again up to the hard one. The
    // page is longer than 100 bytes, so the write cannot finish.
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  const auto messages = save("save-html", target, true);
  // The limit holds for the whole process, so it is lifted before anything else gets written. The
  // folder's permissions are given back below, before its files are read and listed.
  if (as_root) setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  fs::permissions(m_folder, fs::perms::owner_all);

  ASSERT_EQ(messages.size(), 1u);
  const std::string reason = as_root ? "File too large." : "Permission denied.";
  EXPECT_EQ(messages[0], "Cannot create file \"" + target.string() + "\". " + reason);
  EXPECT_EQ(text_of(target.string()), "the old file");
  // A partly written file under another name would show up as a second entry.
  EXPECT_EQ(m_files.entries(), std::vector<std::string>{"kept.html"});
}

TEST_F(PageSavingTest, DocumentThatCannotBeSerialisedGivesTheMessageAndNoFile) {
  m_server.add("/rootless", {200, "text/html", "<title>Rootless</title><p>gone soon</p>"});
  open(m_server.url("/rootless"));
  // Without its root element the document is still loaded but has nothing to serialise.
  evaluate("document.documentElement.remove(); return null;");
  EXPECT_EQ(save("save-html", m_folder / "rootless.html"), std::vector<std::string>{"SaveAs HTML fail!"});
  EXPECT_TRUE(m_files.entries().empty());
}

// A page stuck in a script of its own does not leave Save as HTML waiting for ever: the save
// fails with its message when the page has not answered in time, and works once the page is free.
TEST_F(PageSavingTest, PageStuckInItsOwnScriptFailsTheSaveWhichWorksAgainLater) {
  m_server.add("/busy", {200, "text/html",
                         "<title>busy</title><p>Busy page</p><script>addEventListener('load', () => setTimeout(() => "
                         "fetch('/busy-now').then(() => { const end = Date.now() + 9000; while (Date.now() < end); "
                         "document.title = 'free'; }), 50));</script>"});
  m_server.add("/busy-now", {200, "text/plain", "ok"});
  open(m_server.url("/busy"));
  // The page asks for /busy-now 50 ms after its load event and starts a loop of 9 seconds when the
  // answer comes. The request seen by the server therefore tells that the page is about to be
  // stuck.
  ASSERT_TRUE(pump_until([&] { return m_server.requests("/busy-now") == 1; }, 10000));
  const fs::path target = m_folder / "busy.html";
  // The save has to give up before the 9 seconds are over; otherwise the page would answer and the
  // file would be written.
  EXPECT_EQ(save("save-html", target), std::vector<std::string>{PageSaving::kHtmlSaveFailed});
  EXPECT_FALSE(fs::exists(target));
  // The page's own title change is the witness that it is free again.
  ASSERT_TRUE(pump_until([&] { return evaluate_result("return document.title;").json == "\"free\""; }, 20000));
  EXPECT_TRUE(save("save-html", target).empty());
  EXPECT_NE(text_of(target).find("Busy page"), std::string::npos);
}

TEST_F(PageSavingTest, MhtIsTheServedPageAloneAsQuotedPrintableMime) {
  // Served with its set in the header this time; the page is changed after load.
  m_server.add("/cafe-header", {200, "text/html; charset=windows-1252", kCafePage});
  open(m_server.url("/cafe-header"));
  // A save made from the live document would contain "changed" and differ from kCafePage at the
  // end of this test.
  evaluate("document.getElementById('b').textContent = 'changed'; return null;");
  // The counts are taken after the page has loaded its parts, so any rise found after the save
  // would come from the save.
  const int pictures = m_server.requests("/pic.png");
  const int style_sheets = m_server.requests("/style.css");

  EXPECT_TRUE(save("save-mht", m_folder / "cafe").empty());
  const std::string path = (m_folder / "cafe.mht").string();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(m_server.requests("/pic.png"), pictures);
  EXPECT_EQ(m_server.requests("/style.css"), style_sheets);

  g_mime_init();
  GMimeStream* stream = g_mime_stream_file_open(path.c_str(), "r", nullptr);
  ASSERT_TRUE(stream);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  ASSERT_TRUE(message);
  GMimeObject* body = g_mime_message_get_mime_part(message);
  // A message with the picture or style sheet beside the page would have a multipart as its body,
  // which is not a GMimePart.
  ASSERT_TRUE(GMIME_IS_PART(body)) << "one part, nothing beside it";
  GMimeContentType* type = g_mime_object_get_content_type(body);
  EXPECT_STREQ(g_mime_content_type_get_mime_type(type), "text/html");
  EXPECT_STREQ(g_mime_content_type_get_parameter(type, "charset"), "windows-1252");
  EXPECT_EQ(std::string(g_mime_part_get_content_location(GMIME_PART(body))), m_server.url("/cafe-header"));
  EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(body)), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  GMimeStream* decoded = g_mime_stream_mem_new();
  // Writing the content out undoes the quoted-printable encoding, so the comparison is with the
  // plain bytes.
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(body)), decoded);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
  // kCafePage mixes \r\n and bare \n, so this also shows that line ends are kept. The byte array
  // belongs to the stream and must be read before the stream is released.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data), bytes->len), kCafePage) << "the served bytes";
  g_object_unref(decoded);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
}

TEST_F(PageSavingTest, MhtFetchThatFailsIsReportedAndWritesNothing) {
  // The page answers once, then no more; an address where nothing listens; a server too slow.
  int answers = 0;
  m_server.add("/gone", [&](const std::string&) {
    return ++answers == 1 ? ormelin::testing::Response{200, "text/html", "<p>here</p>"}
                          : ormelin::testing::Response{404, "text/html", "<p>gone</p>"};
  });
  int slow_answers = 0;
  m_server.add("/slow", [&](const std::string&) {
    return ormelin::testing::Response{200, "text/html", "<p>slow</p>", ++slow_answers == 1 ? 0 : 3000};
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(ormelin::testing::closed_port()) + "/page";
  saving().set_fetch_limits({std::chrono::seconds(10), std::chrono::seconds(1)});

  const std::pair<std::string, std::string> cases[] = {
      {m_server.url("/gone"), ": 404 Not Found"},
      {refused, "Could not connect"},
      {m_server.url("/slow"), ": no complete answer within 1 seconds"},
  };
  for (const auto& [url, reason] : cases) {
    open(url);
    Gtk::FileChooserDialog* dialog = open_dialog("save-mht");
    ASSERT_TRUE(dialog);
    dialog->set_current_name((m_folder / "page.mht").string());
    pump_until([&] { return dialog->get_file() != nullptr; }, 5000);
    dialog->response(Gtk::ResponseType::ACCEPT);
    if (url == m_server.url("/slow")) {
      // While the fetch runs, the window waits and neither save command starts again.
      ASSERT_TRUE(pump_until([&] { return !dialog->get_visible(); }, 5000));
      ASSERT_TRUE(saving().running());
      EXPECT_TRUE(m_form->get_cursor() && m_form->get_cursor()->get_name() == "wait");
      // Each command decides inside the call, where it would present the dialog.
      activate("save-mht");
      activate("save-html");
      EXPECT_FALSE(dialog->get_visible());
    }
    ASSERT_TRUE(pump_until([&] { return !saving().running(); }, 30000));
    const auto messages = take_messages();
    ASSERT_EQ(messages.size(), 1u) << url;
    EXPECT_EQ(messages[0].rfind("Cannot fetch \"" + url + "\"", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(reason), std::string::npos) << messages[0];
    EXPECT_TRUE(m_files.entries().empty()) << url;
  }
}
// With no document both commands still ask for a file, then say so and write nothing.
TEST(PageSavingWithoutDocument, BothCommandsSayDocumentNotLoaded) {
  ormelin::testing::TestFolder files;
  WebBrowser browser;
  Gtk::Window window;
  window.set_child(browser.widget());
  window.present();
  std::vector<std::string> messages, errors;
  PageSaving saving(window, browser, {[&](const std::string& text) { messages.push_back(text); },
                                      [&](const std::string& text) { errors.push_back(text); }});
  for (const char* name : {"page.html", "page.mht"}) {
    if (std::string(name) == "page.html") saving.save_as_html();
    else saving.save_as_mht();
    ASSERT_TRUE(saving.dialog() && saving.dialog()->get_visible());
    saving.dialog()->set_current_name(files.file(name));
    pump_until([&] { return saving.dialog()->get_file() != nullptr; }, 5000);
    saving.dialog()->response(Gtk::ResponseType::ACCEPT);
    ASSERT_TRUE(pump_until([&] { return !saving.running(); }));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Document not loaded!", "Document not loaded!"}));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(files.entries().empty());
  window.hide();
}

}  // namespace ormelin::testing_support
