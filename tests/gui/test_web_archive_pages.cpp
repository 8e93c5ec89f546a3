/*
 * Drives the main window through opening web archives and checks what the page then shows. Each
 * test puts an archive into its own temporary folder, by saving a page or by writing the bytes
 * itself, and opens it as a person would type it. It then questions the loaded page by script and
 * compares the address box with the file's URI. Script results come back as JSON, which is why
 * expected strings carry their own quotes. The test's server plays two parts: it is the source of
 * the page that gets saved, and the listener whose request counts show whether an archive reached
 * outside itself.
 */
#include "tests/gui/main_form_fixture.h"
#include "tests/support/test_folder.h"

#include "browser/page_saving.h"

#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>

namespace ormelin::testing_support {
namespace {

namespace fs = std::filesystem;
using ormelin::testing::pump_until;

// A 1x1 PNG.
const char* const kDotPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The decoded length is passed on explicitly because PNG data holds zero bytes, at which a plain C
// string would end. The decoder allocates the buffer, so it is released here once copied.
std::string dot_png() {
  gsize length = 0;
  guchar* bytes = g_base64_decode(kDotPngBase64, &length);
  std::string png(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return png;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be opened straight afterwards.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_uri(const fs::path& path) {
  return Glib::filename_to_uri(path.string());
}

class WebArchivePagesTest : public MainFormTest {
protected:
  // What the page shows, as a person reads it.
  std::string page_text() { return evaluate("return document.body ? document.body.innerText.trim() : '';"); }
  // The picture's width as decoded, once it has finished one way or the other.
  std::string picture_width(const std::string& selector) {
    // The selector is pasted into a single-quoted script string, so it must hold no single quote.
    // Both load and error end the wait, or a refused picture would hang it; a picture that failed
    // has a natural width of 0, while the dot gives 1.
    return evaluate("const img = document.querySelector('" + selector +
                    "');\n"
                    "if (!img.complete) await new Promise(done => { img.onload = img.onerror = done; });\n"
                    "return img.naturalWidth;");
  }

  // Must stay declared before m_folder, which is bound to a path this object owns.
  ormelin::testing::TestFolder m_files;
  const fs::path& m_folder = m_files.path();
};

TEST_F(WebArchivePagesTest, OwnSavedArchiveOpensAsItsPageUnderTheAddressTyped) {
  m_server.add("/saved", {200, "text/html",
                          "<!DOCTYPE html><html><head><title>Saved page</title></head>"
                          "<body><p id=t>Kept in the archive</p><img id=i src=\"/dot.png\"></body></html>"});
  m_server.add("/dot.png", {200, "image/png", dot_png()});
  open(m_server.url("/saved"));
  activate("save-mht");
  ASSERT_TRUE(pump_until([&] { return m_access->page_saving().dialog() && m_access->page_saving().dialog()->get_visible(); }, 5000));
  // The name is given without an extension; the save is expected to complete it, so the file
  // looked for below is saved.mht.
  accept_save_dialog(*m_access->page_saving().dialog(), (m_folder / "saved").string());
  // The save ends with its report: a message would be up by now.
  ASSERT_TRUE(pump_until([&] { return !m_access->page_saving().running(); }, 30000));
  ASSERT_TRUE(take_messages().empty());
  const fs::path archive = m_folder / "saved.mht";
  ASSERT_TRUE(fs::exists(archive));

  // The page's own address answers no more: what shows comes from the file.
  m_server.add("/saved", {404, "text/html", "<p>gone</p>"});
  // A plain path and a file URI must both end as the same URI in the address box.
  for (const std::string& typed : {archive.string(), file_uri(archive)}) {
    open(typed);
    EXPECT_EQ(page_text(), "\"Kept in the archive\"") << typed;
    EXPECT_EQ(m_access->browser().location_name(), "Saved page");
    EXPECT_EQ(std::string(m_access->address().get_text()), file_uri(archive)) << typed;
  }
  EXPECT_TRUE(take_messages().empty());
}

// As other browsers save a page: multipart/related with its picture and style sheet, one
// addressed relative to the page and one absolute, on a host that is not there.
const std::string kRelatedArchive = std::string() +
    "From: <Saved by a browser>\r\n"
    "Subject: Pictures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----B\"\r\n"
    "\r\n"
    "------B\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Content-Location: http://nowhere.invalid/dir/page.html\r\n"
    "\r\n"
    "<!DOCTYPE html><html><head><title>Pictures</title>\r\n"
    "<link rel=3Dstylesheet href=3D\"http://nowhere.invalid/style.css\"></head>\r\n"
    "<body><p id=3Dt>Caf=C3=A9 pictures</p><img id=3Drelative src=3D\"../img/dot.png\">\r\n"
    "<img id=3Dabsolute src=3D\"http://nowhere.invalid/img/dot.png\">\r\n"
    "<img id=3Dmissing src=3D\"../img/not-in-the-archive.png\">\r\n"
    "<img id=3Dlocal src=3D\"LOCAL\"></body></html>\r\n"
    "------B\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Location: http://nowhere.invalid/img/dot.png\r\n"
    "\r\n" + kDotPngBase64 + "\r\n"
    "------B\r\n"
    "Content-Type: text/css\r\n"
    "Content-Location: http://nowhere.invalid/style.css\r\n"
    "\r\n"
    "#t { color: rgb(0, 128, 128); }\r\n"
    "------B--\r\n";

TEST_F(WebArchivePagesTest, RelatedPartsAreServedFromTheArchiveAndLocalFilesStayOut) {
  // A picture beside the archive on disk: the archive's page must not reach it.
  write_file(m_folder / "local.png", dot_png());
  std::string bytes = kRelatedArchive;
  // The search is case-sensitive, so it finds the src placeholder and not the id "local" before
  // it; 5 is the placeholder's length. The URI lands in a quoted-printable part, where "=" starts
  // an escape, so the folder's path must not contain one.
  bytes.replace(bytes.find("LOCAL"), 5, file_uri(m_folder / "local.png"));
  const fs::path archive = m_folder / "pictures.mhtml";
  write_file(archive, bytes);

  open(archive.string());
  EXPECT_EQ(page_text(), "\"Caf\xC3\xA9 pictures\"");
  EXPECT_EQ(picture_width("#relative"), "1");
  EXPECT_EQ(picture_width("#absolute"), "1");
  EXPECT_EQ(picture_width("#missing"), "0");
  EXPECT_EQ(picture_width("#local"), "0") << "a local file outside the archive";
  EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('t')).color;"), "\"rgb(0, 128, 128)\"");
  EXPECT_EQ(std::string(m_access->address().get_text()), file_uri(archive));
  // Both outcomes of the fetch are turned into a word, so a refusal comes back as a value to
  // compare and not as a failed script.
  EXPECT_EQ(evaluate("return (await fetch('" + file_uri(m_folder / "local.png") +
                     "').then(() => 'read', () => 'refused'));"),
            "\"refused\"");
}

// A mailed archive that tries every way out to a listener (the test's server): what it lacks,
// its scripts, a frame, a socket and a refresh. Only its own parts may show.
std::string reaching_archive(const std::string& out) {
  return std::string() +
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; type=\"text/html\"; boundary=\"B\"\r\n"
         "\r\n"
         "--B\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Location: http://nowhere.invalid/page.html\r\n"
         "\r\n"
         "<!DOCTYPE html><html><head><title>Reaching out</title>\r\n"
         "<meta http-equiv=refresh content=\"0; url=" + out + "/refresh\">\r\n"
         "<link rel=stylesheet href=\"" + out + "/style.css\">\r\n"
         "<link rel=stylesheet href=\"own.css\"></head>\r\n"
         "<body><p id=t>Own text</p><img id=own src=\"dot.png\"><img id=pixel src=\"" + out + "/pixel.png\">\r\n"
         "<iframe src=\"" + out + "/frame\"></iframe>\r\n"
         "<img src=x onerror=\"fetch('" + out + "/onerror')\">\r\n"
         "<script>fetch('" + out + "/fetch'); new WebSocket('" + "ws" + out.substr(4) + "/socket');\r\n"
         "document.title = 'scripted'; location.href = '" + out + "/moved';</script>\r\n"
         "<script src=\"" + out + "/script.js\"></script></body></html>\r\n"
         "--B\r\n"
         "Content-Type: image/png\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Location: http://nowhere.invalid/dot.png\r\n"
         "\r\n" + kDotPngBase64 + "\r\n"
         "--B\r\n"
         "Content-Type: text/css\r\n"
         "Content-Location: http://nowhere.invalid/own.css\r\n"
         "\r\n"
         "#t { color: rgb(0, 128, 128); }\r\n"
         "--B--\r\n";
}

TEST_F(WebArchivePagesTest, ArchiveReachesNothingOutsideItAndRunsNoScript) {
  const fs::path archive = m_folder / "reaching.mht";
  write_file(archive, reaching_archive(m_server.url("")));
  open(archive.string());
  EXPECT_EQ(page_text(), "\"Own text\"");
  EXPECT_EQ(picture_width("#own"), "1");
  EXPECT_EQ(picture_width("#pixel"), "0");
  EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('t')).color;"), "\"rgb(0, 128, 128)\"");
  EXPECT_EQ(m_access->browser().location_name(), "Reaching out") << "the page's script ran";

  // The witness: a request of the test's own, sent after the page finished, reaches the
  // listener; anything the archive sent went before it.
  SoupSession* session = soup_session_new();
  SoupMessage* witness = soup_message_new("GET", m_server.url("/witness").c_str());
  bool answered = false;
  soup_session_send_and_read_async(session, witness, G_PRIORITY_DEFAULT, nullptr,
                                   [](GObject* source, GAsyncResult* result, gpointer done) {
                                     // A failed request yields null here, yet still ends the wait;
                                     // whether it arrived is told by the server's count below.
                                     if (GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr))
                                       g_bytes_unref(bytes);
                                     *static_cast<bool*>(done) = true;
                                   },
                                   &answered);
  EXPECT_TRUE(pump_until([&] { return answered; }, 10000));
  g_object_unref(witness);
  g_object_unref(session);
  // Without this count the zeros that follow would prove nothing, since a listener that hears
  // nobody also counts zero.
  EXPECT_EQ(m_server.requests("/witness"), 1);
  for (const char* path : {"/refresh", "/style.css", "/pixel.png", "/frame", "/onerror", "/fetch", "/socket", "/moved",
                           "/script.js"})
    EXPECT_EQ(m_server.requests(path), 0) << path;
  EXPECT_EQ(std::string(m_access->address().get_text()), file_uri(archive));
}

TEST_F(WebArchivePagesTest, DamagedOrForeignFileShowsWhyInTheWindow) {
  // Three ways to be no archive: HTML without any MIME headers, an archive cut off, and a file of
  // no bytes. The cut adds 9 to the start of the first delimiter, the length of "------B" and its
  // line end, so the headers and that delimiter remain but no part follows.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"renamed.mht", "<!DOCTYPE html><p>just a page</p>\n"},
      {"cut.mht", kRelatedArchive.substr(0, kRelatedArchive.find("------B\r\nContent-Type: text/html") + 9)},
      {"empty.mhtml", ""},
  };
  for (const auto& c : cases) {
    const fs::path file = m_folder / c.name;
    write_file(file, c.bytes);
    open(file.string());
    // The engine's error page for the load says what is wrong with the file.
    EXPECT_TRUE(pump_until([&] {
      // The error page may come up after the open returns, so an attempt that yields nothing, or
      // is not ok, counts as "not yet" and is repeated until the outer limit.
      const auto text = try_evaluate("return document.body ? document.body.innerText : '';", 1000);
      return text && text->ok && text->json.find("as a web archive") != std::string::npos;
    }, 10000)) << c.name << ": " << page_text();
    EXPECT_EQ(std::string(m_access->address().get_text()), file_uri(file)) << c.name;
    // The reason belongs in the page itself; a message box on top of it would be a failure.
    EXPECT_TRUE(take_messages().empty()) << c.name;
  }
  // The window goes on browsing.
  m_server.add("/after", {200, "text/html", "<p>after</p>"});
  open(m_server.url("/after"));
  EXPECT_EQ(page_text(), "\"after\"");
}

}  // namespace
}  // namespace ormelin::testing_support
