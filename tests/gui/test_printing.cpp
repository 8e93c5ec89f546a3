// Print, Print Preview, Page SetUp and Properties on pages served to the real window.
#include "tests/gui/main_form_fixture.h"
#include "tests/support/test_folder.h"

#include <poppler.h>

#include <filesystem>

namespace ormelin::testing_support {

namespace fs = std::filesystem;
using ormelin::testing::pump_until;

namespace {

// What poppler reads from a PDF: each page's size in points and its text.
struct PdfPages {
  // Empty means the file was read. Tests assert on this before they touch the sizes or the text.
  std::string error;
  // Width first, then height, in page order, so the number of entries is the number of pages.
  std::vector<std::pair<double, double>> sizes;
  std::string text;
};

// The path must be absolute, because Glib::filename_to_uri throws on a relative one. A file that
// can't be opened comes back as a filled error with no pages.
PdfPages read_pdf(const std::string& path) {
  PdfPages pages;
  GError* error = nullptr;
  PopplerDocument* document = poppler_document_new_from_file(Glib::filename_to_uri(path).c_str(), nullptr, &error);
  if (!document) {
    // The fallback text keeps the error from staying empty when poppler gives no GError, so a
    // failed read can't look like a success.
    pages.error = error ? error->message : "not a PDF";
    if (error) g_error_free(error);
    return pages;
  }
  for (int index = 0; index < poppler_document_get_n_pages(document); ++index) {
    PopplerPage* page = poppler_document_get_page(document, index);
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    pages.sizes.emplace_back(width, height);
    char* text = poppler_page_get_text(page);
    // A null pointer must not be appended to a std::string, so a page without text adds an empty
    // string. g_free accepts null.
    pages.text += text ? text : "";
    // The line break keeps the end of one page from running into the start of the next, so a
    // searched sentence can't be matched across two pages.
    pages.text += "\n";
    g_free(text);
    g_object_unref(page);
  }
  g_object_unref(document);
  return pages;
}

// Many paragraphs, so the printed page runs over several sheets.
std::string long_page(int paragraphs) {
  std::string body = "<!doctype html><title>Long</title><body>";
  // Counts from 1 up to and including the limit: long_page(120) ends with "Paragraph 120 of the
  // long page.", which the preview test looks for as proof that the last sheet is there.
  for (int i = 1; i <= paragraphs; ++i)
    body += "<p style='font-size:20px'>Paragraph " + std::to_string(i) + " of the long page.</p>";
  return body + "</body>";
}

}  // namespace

// Serves a one-sheet letter and a page of many sheets. Tests drive the window's own Printing
// object through menu commands, or hand it ready settings with print_to, and judge the result by
// reading the PDF back.
class PrintingTest : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/letter", {200, "text/html; charset=utf-8",
                             "<!doctype html><title>A letter</title><body><h1>Dear reader</h1>"
                             "<p>Ormelin prints this sentence.</p></body>"});
    m_server.add("/long", {200, "text/html; charset=utf-8", long_page(120)});
    MainFormTest::SetUp();
  }

  Printing& printing() { return m_access->printing(); }

  // Prints the page through the file printer, as the print dialog would hand it over.
  std::vector<std::string> print_to(const std::string& output_uri) {
    auto settings = Gtk::PrintSettings::create();
    settings->set_printer(WebBrowser::file_printer_name());
    settings->set(GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // This setting takes a URI, not a path, so callers convert their path first.
    settings->set(GTK_PRINT_SETTINGS_OUTPUT_URI, output_uri);
    printing().print_with(settings);
    // The job runs on the main loop, so the loop is pumped until none is left. EXPECT is used
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(pump_until([&] { return printing().jobs_running() == 0; }, 60000)) << "the print job did not end";
    return take_messages();
  }

  // Opens Page SetUp, ticks the orientation button with `caption` as a person does, and
  // answers the dialog.
  void choose_orientation(const std::string& caption, Gtk::ResponseType answer) {
    // A failed ASSERT in this helper leaves the helper alone; the calling test goes on with its
    // next line.
    activate("page-setup");
    Gtk::PageSetupUnixDialog* dialog = printing().page_setup_dialog();
    ASSERT_TRUE(dialog && dialog->get_visible());
    Gtk::CheckButton* choice = nullptr;
    // A std::function, because the lambda calls itself for each child. The walk doesn't stop at a
    // match, so with two equal captions the last one visited would be used.
    std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& widget) {
      if (auto* button = dynamic_cast<Gtk::CheckButton*>(&widget); button && button->get_label().raw() == caption)
        choice = button;
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) find(*child);
    };
    find(*dialog);
    ASSERT_TRUE(choice) << "no orientation button " << caption;
    choice->activate();
    dialog->response(answer);
    // The result is dropped on purpose of the flow: a dialog that stays up costs two seconds here
    // and isn't itself a failure.
    pump_until([&] { return !dialog->get_visible(); }, 2000);
  }

  // gtest builds a new fixture for each test, so no test sees another's PDF files.
  ormelin::testing::TestFolder m_files;
};

TEST_F(PrintingTest, PrintsThePageToPdfWithItsText) {
  ASSERT_FALSE(WebBrowser::file_printer_name().empty()) << "the print system offers no file printer";
  open(m_server.url("/letter"));
  const std::string path = m_files.file("letter.pdf");
  EXPECT_TRUE(print_to(Glib::filename_to_uri(path)).empty());
  const PdfPages pdf = read_pdf(path);
  ASSERT_TRUE(pdf.error.empty()) << pdf.error;
  // Must be an ASSERT, as the next line reads the first entry. Exactly one sheet also shows that
  // the short letter doesn't spill over.
  ASSERT_EQ(pdf.sizes.size(), 1u);
  EXPECT_LT(pdf.sizes[0].first, pdf.sizes[0].second) << "portrait by default";
  EXPECT_NE(pdf.text.find("Dear reader"), std::string::npos) << pdf.text;
  EXPECT_NE(pdf.text.find("Ormelin prints this sentence."), std::string::npos) << pdf.text;
}

TEST_F(PrintingTest, PageSetupOrientationReachesPrintAndIsKeptForTheRun) {
  open(m_server.url("/letter"));
  choose_orientation("Landscape", Gtk::ResponseType::OK);
  EXPECT_EQ(printing().current_page_setup()->get_orientation(), Gtk::PageOrientation::LANDSCAPE);
  // A cancelled dialog changes nothing.
  choose_orientation("Portrait", Gtk::ResponseType::CANCEL);
  // Portrait was ticked before the cancel, so a dialog that applied its choice regardless of the
  // answer would show up here.
  EXPECT_EQ(printing().current_page_setup()->get_orientation(), Gtk::PageOrientation::LANDSCAPE);

  const std::string path = m_files.file("landscape.pdf");
  EXPECT_TRUE(print_to(Glib::filename_to_uri(path)).empty());
  const PdfPages pdf = read_pdf(path);
  ASSERT_TRUE(pdf.error.empty()) << pdf.error;
  // Without this check a PDF with no pages would pass, since the loop below would have nothing to
  // compare.
  ASSERT_FALSE(pdf.sizes.empty());
  for (const auto& [width, height] : pdf.sizes) EXPECT_GT(width, height);
  EXPECT_NE(pdf.text.find("Ormelin prints this sentence."), std::string::npos);
}

TEST_F(PrintingTest, PrintAsksWithTheDialogFirst) {
  open(m_server.url("/letter"));
  activate("print");
  Gtk::PrintUnixDialog* dialog = printing().print_dialog();
  ASSERT_TRUE(dialog && dialog->get_visible());
  // The command has opened the dialog but must not have started a job before the answer.
  EXPECT_EQ(printing().jobs_running(), 0);
  dialog->response(Gtk::ResponseType::CANCEL);
  EXPECT_TRUE(pump_until([&] { return !dialog->get_visible(); }, 2000));
  EXPECT_EQ(printing().jobs_running(), 0);
  EXPECT_TRUE(take_messages().empty());
}

TEST_F(PrintingTest, PrintThroughTheDialogUsesThePrinterChosenAndThePageSetup) {
  open(m_server.url("/letter"));
  choose_orientation("Landscape", Gtk::ResponseType::OK);
  activate("print");
  Gtk::PrintUnixDialog* dialog = printing().print_dialog();
  ASSERT_TRUE(dialog && dialog->get_visible());
  // The orientation chosen in Page SetUp must already be in the print dialog when it opens, not
  // just in the later output.
  EXPECT_EQ(dialog->get_page_setup()->get_orientation(), Gtk::PageOrientation::LANDSCAPE);
  // The person picks the file printer and names the file.
  const std::string path = m_files.file("chosen.pdf");
  auto settings = Gtk::PrintSettings::create();
  settings->set_printer(WebBrowser::file_printer_name());
  settings->set(GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  settings->set(GTK_PRINT_SETTINGS_OUTPUT_URI, Glib::filename_to_uri(path));
  dialog->set_settings(settings);
  // The dialog lists printers while the main loop runs, so the named printer may not be selected
  // at once. Answering OK earlier could print with no printer or another one; the selected printer
  // is null until there is one.
  ASSERT_TRUE(pump_until([&] {
    auto printer = dialog->get_selected_printer();
    return printer && printer->get_name().raw() == WebBrowser::file_printer_name();
  }, 20000)) << "the dialog did not list the file printer";
  dialog->response(Gtk::ResponseType::OK);
  // A job count of zero would also be true before a job has begun, so the file's existence is
  // required as well.
  EXPECT_TRUE(pump_until([&] { return printing().jobs_running() == 0 && fs::exists(path); }, 60000));
  pump_until([&] { return printing().jobs_running() == 0; }, 60000);
  EXPECT_TRUE(take_messages().empty());
  const PdfPages pdf = read_pdf(path);
  ASSERT_TRUE(pdf.error.empty()) << pdf.error;
  ASSERT_FALSE(pdf.sizes.empty());
  EXPECT_GT(pdf.sizes[0].first, pdf.sizes[0].second);
  EXPECT_NE(pdf.text.find("Ormelin prints this sentence."), std::string::npos);
}

TEST_F(PrintingTest, AFailedPrintGoesToTheErrorReportWithTheEnginesText) {
  open(m_server.url("/letter"));
  // The folder is never created, so the output can't be written. filename_to_uri turns its spaces
  // into %20, which keeps the URI valid.
  const std::string path = m_files.file("no such folder/letter.pdf");
  const auto messages = print_to(Glib::filename_to_uri(path));
  // The failure must be reported once, neither swallowed nor repeated; the next line also relies
  // on there being an entry.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("No such file or directory"), std::string::npos) << messages[0];
  EXPECT_FALSE(fs::exists(path));
  // The window works on.
  open(m_server.url("/long"));
  EXPECT_TRUE(ormelin::testing::pump_until([&] { return m_access->browser().location_name() == "Long"; }, 10000))
      << m_access->browser().location_name();
}

TEST_F(PrintingTest, PreviewOpensWithoutADialogAndShowsEveryPage) {
  open(m_server.url("/long"));
  activate("print-preview");
  EXPECT_TRUE(pump_until([&] { return printing().preview_window() && printing().preview_window()->get_visible(); }, 60000));
  PrintPreviewWindow* preview = printing().preview_window();
  ASSERT_TRUE(preview);
  EXPECT_EQ(printing().print_dialog(), nullptr);
  EXPECT_TRUE(take_messages().empty());

  // Copied into a string of its own, because the path is still needed after the preview has been
  // closed.
  const std::string pdf_path = preview->pdf_path();
  const PdfPages pdf = read_pdf(pdf_path);
  ASSERT_TRUE(pdf.error.empty()) << pdf.error;
  EXPECT_GT(pdf.sizes.size(), 2u);
  EXPECT_EQ(preview->page_count(), static_cast<int>(pdf.sizes.size()));
  EXPECT_EQ(preview->pages_shown(), static_cast<int>(pdf.sizes.size()));
  // The label's plural form is certain here, because more than two pages were expected above.
  EXPECT_EQ(std::string(preview->page_count_label().get_text()), std::to_string(pdf.sizes.size()) + " pages");
  EXPECT_NE(pdf.text.find("Paragraph 120 of the long page."), std::string::npos);

  // Zoom scales every page.
  const auto [width, height] = preview->page_size_shown(0);
  preview->set_zoom(200);
  EXPECT_NEAR(preview->page_size_shown(0).first, 2 * width, 1);
  EXPECT_NEAR(preview->page_size_shown(0).second, 2 * height, 1);

  // The Print button opens the print dialog.
  preview->print_button().activate();
  // The dialog pointer was null until now, so it is tested before use. The ASSERT below judges the
  // outcome of this wait.
  pump_until([&] { return printing().print_dialog() && printing().print_dialog()->get_visible(); }, 2000);
  ASSERT_TRUE(printing().print_dialog() && printing().print_dialog()->get_visible());
  printing().print_dialog()->response(Gtk::ResponseType::CANCEL);

  // Closing removes the temporary PDF with the window.
  preview->close_button().activate();
  // Once this holds, the local preview pointer must not be used again; the check below needs just
  // the copied path.
  EXPECT_TRUE(pump_until([&] { return printing().preview_window() == nullptr; }, 5000));
  EXPECT_FALSE(fs::exists(pdf_path));
}

TEST_F(PrintingTest, PreviewFollowsPageSetup) {
  open(m_server.url("/letter"));
  choose_orientation("Landscape", Gtk::ResponseType::OK);
  activate("print-preview");
  EXPECT_TRUE(pump_until([&] { return printing().preview_window() != nullptr; }, 60000));
  ASSERT_TRUE(printing().preview_window());
  const auto [width, height] = printing().preview_window()->page_size_shown(0);
  EXPECT_GT(width, height);
}

// Keys typed into the preview window: it runs alone (tests/CMakeLists.txt), for the keyboard.
class PrintPreviewKeys : public PrintingTest {};

TEST_F(PrintPreviewKeys, EscapeAndCtrlWCloseThePreview) {
  open(m_server.url("/long"));
  // Each round opens a new preview, so the second key is tried on a fresh window and not on the
  // one Escape has closed.
  for (const char* keys : {"Escape", "ctrl+w"}) {
    SCOPED_TRACE(keys);
    activate("print-preview");
    ASSERT_TRUE(pump_until([&] { return printing().preview_window() && printing().preview_window()->get_visible(); }, 60000));
    PrintPreviewWindow* preview = printing().preview_window();
    // Keys come from outside through xdotool, so the window needs its surface and must be mapped
    // before they are sent.
    ASSERT_TRUE(pump_until([&] { return preview->get_surface() && preview->get_mapped(); }, 5000));
    xdotool({"key", keys}, preview);
    EXPECT_TRUE(pump_until([&] { return printing().preview_window() == nullptr; }, 5000));
  }
}

class PropertiesTest : public MainFormTest {};

TEST_F(PropertiesTest, ShowsTitleAddressTypeCharsetAndSizeOfAServedPage) {
  const std::string body = "<!doctype html><title>Caf\xc3\xa9 menu</title><body><p>Coffee</p></body>";
  m_server.add("/menu", {200, "text/html; charset=utf-8", body});
  open(m_server.url("/menu"));
  activate("properties");
  PropertiesDialog& properties = m_access->properties();
  // The rows are filled in after the command returns, once the page's data has arrived, so they
  // are waited for.
  EXPECT_TRUE(pump_until([&] { return !properties.rows().empty(); }, 10000));
  std::map<std::string, std::string> rows;
  // Reading a missing name from the map gives an empty string, so an absent row fails its
  // comparison below instead of throwing.
  for (const auto& [name, value] : properties.rows()) rows[name] = value;
  EXPECT_EQ(rows["Title"], "Caf\xc3\xa9 menu");
  EXPECT_EQ(rows["Address"], m_server.url("/menu"));
  EXPECT_EQ(rows["Type"], "text/html");
  EXPECT_EQ(rows["Character set"], "UTF-8");
  // The size counts bytes, not characters: the é in the title takes two bytes, so this body of 65
  // characters must be shown as "66 bytes".
  EXPECT_EQ(rows["Size"], std::to_string(body.size()) + " bytes");
  EXPECT_EQ(rows["Connection"], "Not encrypted");
  EXPECT_TRUE(take_messages().empty());
}

TEST(PropertiesRows, TellTheConnectionsSecurity) {
  WebBrowser::PageProperties page;
  page.title = "Bank";
  page.address = "https://bank.example/";
  page.mime_type = "text/html";
  page.size = 1234567;
  // The address is https, yet the row follows the secure_connection flag, which is still unset. It
  // is also the last row, with no certificate rows after it.
  EXPECT_EQ(PropertiesDialog::rows_for(page).back(), (std::pair<std::string, std::string>{"Connection", "Not encrypted"}));

  page.secure_connection = true;
  page.certificate_subject = "CN=bank.example";
  page.certificate_issuer = "CN=Test CA";
  page.valid_from = "2026-01-01 00:00:00 UTC";
  page.valid_until = "2026-12-31 00:00:00 UTC";
  std::map<std::string, std::string> rows;
  for (const auto& [name, value] : PropertiesDialog::rows_for(page)) rows[name] = value;
  EXPECT_EQ(rows["Connection"], "Encrypted (TLS)");
  EXPECT_EQ(rows["Certificate subject"], "CN=bank.example");
  EXPECT_EQ(rows["Certificate issuer"], "CN=Test CA");
  EXPECT_EQ(rows["Valid until"], "2026-12-31 00:00:00 UTC");
  EXPECT_EQ(rows["Size"], "1,234,567 bytes");
  // No character set was put into the page data, so the row must say so instead of being left
  // blank.
  EXPECT_EQ(rows["Character set"], "Not known");
  // count is used because reading with [] would insert the very row whose absence is checked.
  EXPECT_EQ(rows.count("Certificate error"), 0u);

  page.tls_errors = {"The certificate has expired", "The certificate's issuer is not known"};
  std::vector<std::string> errors;
  // Each error gets a row under the same name, so the rows are walked in order. A map would keep
  // just the last of the two.
  for (const auto& [name, value] : PropertiesDialog::rows_for(page))
    if (name == "Certificate error") errors.push_back(value);
  EXPECT_EQ(errors, page.tls_errors);
}

TEST_F(PropertiesTest, WithoutAPageNothingIsShown) {
  // A separate browser, not the main window's, so nothing the fixture has loaded can supply
  // properties.
  WebBrowser blank;  // has never loaded anything
  PropertiesDialog properties(*m_form, blank);
  properties.run();
  // The window shows only on the browser's answer: with no run left to answer, none comes.
  EXPECT_TRUE(pump_until([&] { return !properties.busy(); }, 10000)) << "the browser never answered";
  // No window may have been created at all, which is stricter than one that is merely hidden.
  EXPECT_EQ(properties.window(), nullptr);
  EXPECT_TRUE(take_messages().empty());
}

}  // namespace ormelin::testing_support
