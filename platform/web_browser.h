// platform/: the one door to the web engine. WebBrowser hosts a WebKitWebView and offers the
// operations, properties and events the windows rely on; nothing outside this folder includes
// WebKit headers. Its member functions are written in one file a feature:
//   web_browser.cpp           the view, navigation, the engine's events, scripts, snapshots
//   web_browser_requests.cpp  the page's requests in flight
//   web_browser_find.cpp      find on page
//   web_browser_links.cpp     the links of every frame (the harvest's script and its answers)
//   web_browser_print.cpp     printing, to a printer or to a PDF file
//   web_browser_document.cpp  the main resource, the serialised document, its character set,
//                             the page's properties
//   web_browser_session.cpp   how ormelin-snap loads pages: user agent, extra headers, cookies,
//                             zoom, website data, transparent background, left pages kept
//   unattended_view.cpp       what a view nobody sits at answers (ormelin-snap): downloads
//                             refused, no password given, the page's status told at once
//   new_windows.cpp           windows a page asks for, links opened in a new window
//   downloads.cpp             downloads handed to the window, which names their file
//   tls_errors.cpp            the connection's certificate, and our page for one refused
//   local_html.h              a local .html/.htm file is read as HTML whatever its first bytes
//   address_guard.h           keeps a capture service's views off private addresses
//   scripts/*.js              the scripts run in pages, compiled in; answers read by name
//   engine_async.h            the async plumbing they share (private to platform/)
//   texture_pixels.h          reading a snapshot's pixels
//   builtin_pages.h           the built-in start and about pages
//   web_archives.cpp          .mht and .mhtml files shown from their parts
//
// Async work and its owner (the one rule of the whole program):
// - An engine or network call takes a cancellable that its owner holds and cancels when it
//   goes; its completion does nothing once that is cancelled. WebBrowser cancels its
//   GCancellable in its destructor and passes it to every engine call; PendingCall
//   (engine_async.h) carries each callback and checks it.
// - Main-loop sources (idle, timeout) and signal handlers are tied to their receiver:
//   sigc::mem_fun on a sigc::trackable, sigc::track_object(lambda, *this), or a sigc::connection
//   kept and disconnected in the destructor. Never a raw [this] lambda in an idle or timeout.
//   The engine's and GLib's C signals go through a SignalTies member of the receiver
//   (rules/signal_ties.h), which ends them when it goes; only a handler with no receiver, or
//   one whose data the instance itself owns, is connected bare.
// - Every async call ends exactly once (its answer, its error, or nothing because its owner
//   went) and never inside the call that started it: an answer known at once comes from the
//   main loop. The callbacks below run on the main loop, never after the browser is destroyed;
//   a caller that may go before the browser ties its callback to itself with tied_to().
#pragma once

#include "platform/downloads.h"
#include "platform/web_archive_parts.h"
#include "rules/glib_holders.h"
#include "rules/script_text.h"
#include "rules/signal_ties.h"

#include <gtkmm.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebResource WebKitWebResource;

namespace ormelin {

// `callback` as a std::function that does nothing once `receiver` has been destroyed (then
// `otherwise` runs instead, when given): how an object that may go before the browser hands it
// a callback that uses `this`.
template <typename... Args, typename Callback, typename Otherwise = std::nullptr_t>
std::function<void(Args...)> tied_to(sigc::trackable& receiver, Callback callback, Otherwise otherwise = nullptr) {
  sigc::slot<void(Args...)> slot = sigc::track_object(std::move(callback), receiver);
  return [slot = std::move(slot), otherwise = std::move(otherwise)](Args... args) {
    if (!slot.empty()) slot(args...);
    else if constexpr (!std::is_null_pointer_v<Otherwise>) otherwise(args...);
  };
}

// The outcome of a DOM operation run in the page: the value as JSON text, or the engine's own
// error text (for example "TypeError: null is not an object (evaluating 'document.body.style')").
struct ScriptResult {
  bool ok = false;
  std::string json;   // "null" when the script returned nothing
  std::string error;
};

// The links of one document of the page, as the document itself reports them.
struct FrameLinks {
  std::vector<int> path;     // the frame's index at each level below the page; {} for the page
  bool body_is_body = false;  // the document's body has the tag name "BODY" exactly
  std::vector<std::string> links;  // every link's href in document order, as the engine forms it
};

// What collect_frame_links() found: the documents that answered, ordered by their place in the
// frame tree (a document before its frames, frame j before frame j + 1), and how many frames
// gave no answer. `error` is the engine's text when the page itself could not be asked.
struct FrameLinksResult {
  std::vector<FrameLinks> frames;
  int frames_left_out = 0;
  std::string error;
};

// A full-document picture from the engine: the texture, or the engine's error text.
struct SnapshotResult {
  Glib::RefPtr<Gdk::Texture> texture;
  std::string error;
};

// Document services: the page's main resource as the server sent it, and the document as the
// engine holds it now, serialised.
struct MainResource {
  bool ok = false;
  std::string uri;
  std::string data;       // the bytes as served
  std::string mime_type;  // from the response, e.g. "text/html"
  std::string charset;    // the Content-Type header's charset; empty when it names none
  std::string error;      // the engine's text when !ok
};

struct SerializedDocument {
  bool ok = false;
  std::string markup;   // UTF-8: the doctype and the root element's markup
  std::string charset;  // document.characterSet
  std::string error;
};

class WebBrowser {
public:
  // Where website data (cookies, cache, local storage) is kept: in the user's XDG data and
  // cache folders under the application's name, or only in memory for this browser (nothing
  // written to disk, independent of every other run).
  enum class Session { Persistent, Ephemeral };

  // `opener`: the browser of the page that asked for this one's window (see
  // set_new_window_maker); both share one web process, so window.opener works.
  explicit WebBrowser(Session session = Session::Persistent, WebBrowser* opener = nullptr);
  // Every view made from now on runs its pages in processes that the engine ends once they
  // use more than `megabytes` of memory (looked at every second): the view then reports "The
  // page used more memory than the limit (N MB)" through signal_web_process_terminated().
  // For ormelin-snap and its service, whose pages are strangers', before the first view.
  static void limit_page_memory(unsigned megabytes);
  ~WebBrowser();
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  Gtk::Widget& widget();

  // Navigation. navigate() completes an address typed without its scheme (http: for a host,
  // file: for an absolute path); the engine shows its own error page for an address it cannot
  // load.
  void navigate(const std::string& url);
  void go_back();
  void go_forward();
  void go_home();
  void stop();
  void refresh();
  void refresh_bypassing_cache();  // every resource asked of its server again

  bool can_go_back() const;
  bool can_go_forward() const;
  bool is_loading() const;

  std::string location_name() const;  // the page title
  std::string location_url() const;   // the page address
  bool has_document() const;          // false before the first page has committed

  static std::string home_page_url();   // the built-in start page
  static std::string maker_page_url();  // the built-in page about Ormelin

  // Runs `script` as the body of an async JavaScript function in the page (it may `await`), and
  // reports its return value or its error, whose place the engine gives in the script's own
  // file. A page that has not answered within the script's bound gets the error "The page did
  // not answer within N seconds." and its later answer is dropped. The callback runs exactly
  // once, unless the browser is destroyed first, in which case it never runs.
  using ScriptCallback = std::function<void(const ScriptResult&)>;
  void run_script(const PageScript& script, ScriptCallback done);

  // The engine's full-document snapshot of the top document, at its full contents size.
  // Callers must keep width * height * 4 below kMaxSnapshotBytes.
  static constexpr long long kMaxSnapshotBytes = (1LL << 31) - 1;
  using SnapshotCallback = std::function<void(const SnapshotResult&)>;
  void snapshot_full_document(SnapshotCallback done);

  // Asks the page and every frame in it, nested to any depth and from any site, for its links.
  // Each document answers from a script world of its own that the page cannot see or change;
  // a frame that does not answer within `frame_wait_ms` of the last answer (its scripts are
  // off, it never loaded) is counted in frames_left_out. The callback runs exactly once, unless
  // the browser is destroyed first; a second request ends the first with what it has.
  using FrameLinksCallback = std::function<void(const FrameLinksResult&)>;
  void collect_frame_links(FrameLinksCallback done, int frame_wait_ms = 3000);
  // Printing through the engine's print operation. `settings` names the printer (and, for the
  // file printer, the output address and format); `page_setup` gives paper, orientation and
  // margins. The callback runs once when the job has ended: an empty text, or the engine's
  // error text. It never runs after the browser is destroyed.
  using PrintCallback = std::function<void(const std::string& error)>;
  void print(const Glib::RefPtr<Gtk::PrintSettings>& settings, const Glib::RefPtr<Gtk::PageSetup>& page_setup,
             PrintCallback done);
  // The same through the desktop's file printer: a PDF at `path` (which it replaces).
  void print_to_pdf(const std::string& path, const Glib::RefPtr<Gtk::PageSetup>& page_setup, PrintCallback done);
  // The name of the printer that writes files, empty when the print system offers none.
  static std::string file_printer_name();

  // What the page is, as a properties dialog shows it. Empty texts are unknown; size is -1
  // when the main resource's bytes could not be had.
  struct PageProperties {
    std::string title;
    std::string address;
    std::string mime_type;
    std::string charset;
    long long size = -1;
    std::string last_modified;  // the Last-Modified header as sent
    bool secure_connection = false;  // the page came over TLS; the fields below describe it
    std::string certificate_subject;
    std::string certificate_issuer;
    std::string valid_from;
    std::string valid_until;
    std::vector<std::string> tls_errors;
  };
  using PropertiesCallback = std::function<void(const PageProperties&)>;
  // Gathers the page's properties (the size and character set need the engine, so the answer
  // comes later). Does nothing without a document.
  void page_properties(PropertiesCallback done);

  // Like run_script, in a script world of the browser's own: it sees the page's document but
  // none of the page's scripts, so what the page redefines (getComputedStyle, scrollWidth,
  // Promise, ...) stays as the engine made it. Its globals persist from one call to the next.
  void run_isolated_script(const PageScript& script, ScriptCallback done);

  // Counts the page's navigations: it changes when a new load commits (or fails to an error
  // page) and when the page's process goes away; a load that becomes a download or is stopped
  // before it commits leaves the page. A task bound to one page compares it with the value it
  // started on.
  unsigned page_generation() const { return m_page_generation; }
  // A new load replaced the page (typed address, back, refresh, a link, the page itself) or the
  // page's process went away: the page that was shown is gone.
  sigc::signal<void()>& signal_navigation_started() { return m_signal_navigation_started; }
  // Requests of the current page that have started and not yet finished or failed (images,
  // scripts, fetches): what a page still waits for.
  int requests_in_flight() const { return static_cast<int>(m_requests_in_flight.size()); }

  // Events.
  // Going back or forward may have become possible or impossible (see can_go_back()).
  sigc::signal<void()>& signal_command_state_change();
  sigc::signal<void()>& signal_download_begin();
  sigc::signal<void()>& signal_download_complete();
  sigc::signal<void(const std::string& url)>& signal_document_complete();
  // The page's web process went away (crash or memory limit); the engine starts a new one on
  // the next load. The text says why.
  sigc::signal<void(const std::string& reason)>& signal_web_process_terminated();
  // A load could not be completed (unreachable host, refused connection, bad address); the
  // engine shows its error page. The text is the engine's own.
  sigc::signal<void(const std::string& url, const std::string& error)>& signal_load_failed();
  // Of those, a load the engine lost because its network process ended (it starts a new one,
  // and the same load made again goes through it); emitted before signal_load_failed. A view
  // nobody sits at (set_unattended) shows no error page for it.
  sigc::signal<void(const std::string& url)>& signal_load_lost() { return m_signal_load_lost; }
  // The page has gone fullscreen (true: the engine makes the window fullscreen) or come back.
  sigc::signal<void(bool fullscreen)>& signal_fullscreen_changed() { return m_signal_fullscreen_changed; }
  // The same, only for addresses that could not be reached or loaded (not for a load that was
  // stopped or that became a download).
  sigc::signal<void(const std::string& url)>& signal_address_failed() { return m_signal_address_failed; }
  // The page asks the person whether to leave it (its beforeunload), before a navigation or a
  // close; the engine shows the question, and a page kept by the answer stays as it was. The
  // address is the page's own (location_url() is already the one asked for).
  sigc::signal<void(const std::string& page_url)>& signal_leave_question() { return m_signal_leave_question; }

  // The HTTP status of the page's main resource, 0 when there is none (built-in pages, files).
  int main_status_code() const;

  // Without a person to answer them, the page's alert, confirm and prompt dialogs are
  // dismissed at once (confirm answers no, prompt gives nothing; asked whether to leave the
  // page, the answer is yes) instead of holding the page.
  void set_dismiss_script_dialogs(bool dismiss) { m_dismiss_script_dialogs = dismiss; }

  // Document services.
  // Find on page, case-insensitive and wrapping round at either end. find() starts a search
  // for `text` from the top of the page; find_next() and find_previous() step through its
  // matches from the page's selection (where the last match is, or where the user clicked);
  // find_finish() removes the highlights. Every search and step reports once, in order,
  // through signal_find_result(): the number of matches (0 when there are none, or when a step
  // has no search) and which of them is selected now, counted from 1 in the page's order; a
  // step asked for while a search is starting goes to the engine after it. find_finish() ends
  // those not answered yet without an answer.
  void find(const std::string& text);
  void find_next();
  void find_previous();
  void find_finish();
  sigc::signal<void(unsigned matches, unsigned current)>& signal_find_result();
  // The top document's main resource. Fails when there is no document. Callback as run_script.
  using MainResourceCallback = std::function<void(const MainResource&)>;
  void main_resource(MainResourceCallback done);
  // The character set the document was decoded with ("windows-1252"), or "" when the page
  // could not be asked. `done` never runs once the browser has been destroyed.
  void document_charset(std::function<void(const std::string& charset)> done);
  // The document as it stands (edits and script changes included), with its character set.
  using SerializeCallback = std::function<void(const SerializedDocument&)>;
  void serialize_document(SerializeCallback done);
  // Turns the document's edit mode on or off; `done` gets an empty text or the reason it could
  // not. `done` never runs once the browser has been destroyed.
  void set_design_mode(bool on, std::function<void(const std::string& error)> done);

  // The page's own print requests (window.print()) are answered at once without printing,
  // where nobody is there to see a print dialog. Off: the engine offers its print dialog.
  void set_answer_print_requests(bool answer) { m_answer_print_requests = answer; }

  // Ends the page's web process as a crash would; the engine starts a new one on the next load.
  // For tests of what the window does after a crash.
  void terminate_web_process();

  // --- The request a page is loaded with (ormelin-snap) ---
  // The User-Agent sent from now on; empty: the engine's own.
  void set_user_agent(const std::string& user_agent);
  // Loads `url` with these extra headers on the page's own request (not on its images, scripts
  // and styles).
  void navigate_with_headers(const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& headers);
  // Sets the cookies (name, value) for the host of `url` in this view's network session, then
  // runs `done` with an empty text, or the reason they could not be set. `done` never runs once
  // the browser has been destroyed.
  void set_cookies_for(const std::string& url, const std::vector<std::pair<std::string, std::string>>& cookies,
                       std::function<void(const std::string& error)> done);
  // Draws where the page has no background as transparent, in the view and in snapshots.
  void set_transparent_background(bool transparent);

  // --- One view for many pages in turn (ormelin-snap) ---
  // Keeps no left page alive for going back to it (the engine's page cache): a view that
  // loads page after page would otherwise hold several of them.
  void set_keep_left_pages(bool keep);
  // False while the page's process has stopped answering (a script that never ends).
  bool web_process_responsive() const;
  // Forgets everything pages stored in this view's network session (cookies, storage, caches),
  // then runs `done` with an empty text, or the reason it could not. `done` never runs once
  // the browser has been destroyed.
  void clear_website_data(std::function<void(const std::string& error)> done);

  // --- A view nobody sits at (ormelin-snap; platform/unattended_view.cpp) ---
  // From now on downloads the page starts are cancelled before anything is written
  // (signal_download_refused gets each one's address), a request for a password is answered
  // with none (the server's own 401 or 407 becomes the page), and a web page that leads to a
  // local file is stopped there (signal_load_refused gets the file's address).
  void set_unattended();
  sigc::signal<void(const std::string& address)>& signal_download_refused() { return m_signal_download_refused; }
  sigc::signal<void(const std::string& address)>& signal_load_refused() { return m_signal_load_refused; }
  // The page's main resource has answered (its HTTP status, 0 when it has none): whether the
  // page can be had is known before it has finished loading. Only once set_unattended().
  sigc::signal<void(int status)>& signal_page_committed() { return m_signal_page_committed; }
  // Where `url` sends its visitor (its Location, resolved), or "" when it answers otherwise or
  // not at all; asked once more, without following. `done` never runs once the browser has
  // been destroyed.
  void where_address_leads(const std::string& url, std::function<void(const std::string& location)> done);
  // The addresses of the requests in flight (requests_in_flight()) but the page's own, and
  // whether that one (the document) is still coming in.
  std::vector<std::string> requests_in_flight_addresses() const;
  bool main_resource_in_flight() const;

  // --- Downloads (platform/downloads.cpp) ---
  // A download this page started wants a file; listeners name it with Download::save_to() or
  // cancel it, and keep the pointer while it runs. With nobody listening, and in a view nobody
  // sits at (set_unattended), it is cancelled before anything is written.
  sigc::signal<void(std::shared_ptr<Download>)>& signal_download_requested() { return m_signal_download_requested; }

  // --- New windows (platform/new_windows.cpp) ---
  // A page asks for a new window (a target="_blank" link, window.open() after a click, the
  // context menu's "Open Link in New Window" and "Open Image in New Window"): `maker` makes
  // the new window's browser as WebBrowser(session, this) and returns it, or null to refuse;
  // the engine then loads the page into it and says when it is ready to show. Scripts open
  // windows only after a user's gesture (the engine's rule).
  void set_new_window_maker(std::function<WebBrowser*()> maker) { m_new_window_maker = std::move(maker); }
  sigc::signal<void()>& signal_ready_to_show() { return m_signal_ready_to_show; }
  // The page closes its window (window.close() in a window that a script opened), or agreed
  // to close after try_close().
  sigc::signal<void()>& signal_close_requested() { return m_signal_close_requested; }
  // Asks the page whether it may close: its "leave page?" question (beforeunload) when it has
  // one. signal_close_requested() follows when the page agrees, or at once when its process
  // has ended or no longer answers; nothing follows when the person stays on the page.
  void try_close();
  // A link the user asked to open in a new window of its own (middle click).
  sigc::signal<void(const std::string& url)>& signal_open_in_new_window() { return m_signal_open_in_new_window; }
  // A link the person followed, or an address given to navigate(), that the engine does not
  // load itself (mailto:, tel:, irc:, …): the page stays, and the listener hands the address
  // to the desktop.
  sigc::signal<void(const std::string& url)>& signal_outside_link() { return m_signal_outside_link; }

  // --- Web archives (platform/web_archives.cpp) ---
  // How an .mht or .mhtml file's bytes are read into its parts (browser/web_archive_reader.h);
  // for every browser of the process. Without one, such files go to the engine as they are.
  using WebArchiveReader = std::function<WebArchiveContents(const std::string& bytes)>;
  static void set_web_archive_reader(WebArchiveReader reader);

  // --- Page zoom (ormelin-snap --scale) ---
  // Draws the page `zoom` times its size: layout, text and images alike, sharp at the new
  // size; the page's window holds 1/zoom as many of its pixels, and its snapshots are `zoom`
  // times larger. It does not change the page's devicePixelRatio (the display's scale does).
  void set_page_zoom(double zoom);
  double page_zoom() const;

private:
  // web_browser.cpp: the view and its events
  static void on_load_changed(WebKitWebView*, int event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, int reason, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, int event, const char* uri, GError* error, gpointer self);
  static void on_history_changed(gpointer list, gpointer added, gpointer removed, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, gpointer dialog, gpointer self);
  static gboolean on_print_request(WebKitWebView*, gpointer operation, gpointer self);
  void call_script(const PageScript& script, const char* world, ScriptCallback done);
  void page_gone();

  WebKitWebView* m_view = nullptr;
  Gtk::Widget* m_widget = nullptr;
  // How many times the page's process has ended, and why it last did (see call_script).
  unsigned m_processes_ended = 0;
  std::string m_process_end_reason;
  // Passed to every engine call; cancelled in the destructor, so nothing answers afterwards.
  GCancellable* m_cancellable = nullptr;
  SignalTies m_signals;  // every engine signal the browser takes, ended in the destructor
  bool m_loading = false;
  bool m_provisional_load = false;  // a load has started and not yet committed
  // The main resource of the page shown, taken when it commits. The engine's own main resource
  // is the next load's as soon as that starts, even one that turns out to be a download.
  ObjectRef<WebKitWebResource> m_shown_resource;
  WebKitWebResource* shown_resource() const;
  bool m_dismiss_script_dialogs = false;
  bool m_answer_print_requests = false;
  unsigned m_page_generation = 0;
  sigc::signal<void()> m_signal_navigation_started;
  struct Unattended;
  std::shared_ptr<Unattended> m_unattended;
  sigc::signal<void(const std::string&)> m_signal_download_refused;
  sigc::signal<void(const std::string&)> m_signal_load_refused;
  sigc::signal<void(int)> m_signal_page_committed;

  sigc::signal<void()> m_signal_command_state_change;
  sigc::signal<void()> m_signal_download_begin;
  sigc::signal<void()> m_signal_download_complete;
  sigc::signal<void(const std::string&)> m_signal_document_complete;
  sigc::signal<void(const std::string&)> m_signal_web_process_terminated;
  sigc::signal<void(const std::string&)> m_signal_leave_question;
  sigc::signal<void(const std::string&, const std::string&)> m_signal_load_failed;
  sigc::signal<void(const std::string&)> m_signal_load_lost;
  sigc::signal<void(const std::string&)> m_signal_address_failed;
  sigc::signal<void(bool)> m_signal_fullscreen_changed;
  static gboolean on_fullscreen(WebKitWebView*, gpointer self);
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);

  // web_browser_requests.cpp
  static void on_resource_load_started(WebKitWebView*, gpointer resource, gpointer request, gpointer self);
  static void on_resource_ended(gpointer resource, gpointer self);
  void forget_requests();
  std::set<gpointer> m_requests_in_flight;  // WebKitWebResource, referenced while here

  // web_browser_links.cpp
  struct LinkHarvest;
  struct DeleteLinkHarvest {
    void operator()(LinkHarvest* harvest) const;
  };
  void add_link_harvest(WebKitUserContentManager* content);
  static void on_links_message(gpointer manager, gpointer value, gpointer self);
  // Ends the harvest with what it has, or with `error` (the page itself could not be asked).
  void finish_link_harvest(const std::string& error = {});
  std::unique_ptr<LinkHarvest, DeleteLinkHarvest> m_link_harvest;
  int m_link_requests = 0;

  // web_browser_find.cpp
  static void on_found_text(gpointer controller, unsigned matches, gpointer self);
  static void on_failed_to_find_text(gpointer controller, gpointer self);
  void report_found(unsigned matches);
  sigc::signal<void(unsigned, unsigned)> m_signal_find_result;
  enum class FindStep { search, next, previous };
  std::deque<FindStep> m_find_requests;  // sent to the engine, oldest first
  int m_find_searches_starting = 0;        // asked for, not yet sent to the engine
  std::deque<FindStep> m_find_steps_waiting;  // asked for while a search was starting
  unsigned m_find_session = 0;             // changes when the search is finished
  void send_find_step(FindStep step);
  unsigned m_find_matches = 0;           // as the last new search counted them
  unsigned m_find_current = 0;           // the match selected, counted from 1

  // web_browser_session.cpp
  bool m_transparent_snapshots = false;

  // web_archives.cpp: navigate() shows a local .mht or .mhtml file under the archive's own
  // scheme, each part answered from memory by its address; the archives opened stay for going
  // back to them.
  struct WebArchive;
  bool open_web_archive(const std::string& file_uri);
  static void serve_web_archive(gpointer request, gpointer unused);
  // The file an archive's page address stands for, or "" when `uri` is no archive's page.
  std::string web_archive_file(const std::string& uri) const;
  std::vector<std::shared_ptr<const WebArchive>> m_archives;  // newest last
  static gboolean on_archive_navigation_policy(WebKitWebView* view, gpointer decision, int type, gpointer self);
  bool m_archive_guard_connected = false;
  bool m_navigation_asked = false;  // the browser itself loads an address (navigate())

  // new_windows.cpp
  void connect_new_windows();
  static GtkWidget* on_create_view(WebKitWebView*, gpointer navigation, gpointer self);
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static void on_close_view(WebKitWebView*, gpointer self);
  static gboolean on_new_window_policy(WebKitWebView*, gpointer decision, int type, gpointer self);
  static gboolean on_outside_link_policy(WebKitWebView*, gpointer decision, int type, gpointer self);
  // Sends an address of a scheme the engine does not load to signal_outside_link; false when
  // the engine loads it or nobody listens.
  bool hand_to_desktop(const std::string& address);
  std::function<WebBrowser*()> m_new_window_maker;
  sigc::signal<void()> m_signal_ready_to_show;
  sigc::signal<void()> m_signal_close_requested;
  sigc::signal<void(const std::string&)> m_signal_open_in_new_window;
  sigc::signal<void(const std::string&)> m_signal_outside_link;

  // downloads.cpp
  void connect_downloads();
  static void on_download_started(gpointer session, gpointer download, gpointer self);
  static gboolean on_response_policy(WebKitWebView*, gpointer decision, int type, gpointer self);
  void hand_on_download(Download* download);
  void forget_starting_download(Download* download);
  std::vector<std::shared_ptr<Download>> m_starting_downloads;  // until handed on
  sigc::signal<void(std::shared_ptr<Download>)> m_signal_download_requested;

  // tls_errors.cpp: a page of our own says what is wrong with a refused certificate and offers
  // to go back or to accept it for its host in this run.
  void connect_certificate_errors();
  static gboolean on_tls_errors(WebKitWebView*, const char* uri, gpointer certificate, int errors, gpointer self);
  static void on_certificate_load_changed(WebKitWebView*, int event, gpointer self);
  static gboolean on_certificate_choice(WebKitWebView*, gpointer decision, int type, gpointer self);
  // The texts of the connection's certificate (or the refused one, while our page shows).
  void describe_connection(PageProperties& properties) const;
  // Whether `uri` is the address whose certificate was refused last.
  bool refused_certificate_at(const std::string& uri) const;
  // Shows our page for `uri` once the load has ended.
  void refuse_certificate(const std::string& uri, GTlsCertificate* certificate, int errors);
  void show_certificate_page();
  // A failed load that may be a certificate's refusal the engine did not report: true when it
  // is looked into (our page comes when it is one).
  bool certificate_refused_silently(const std::string& uri, const GError* error);
  struct CertificateError;
  std::shared_ptr<CertificateError> m_certificate_error;
  sigc::connection m_certificate_step;  // Go back or Accept, run once the engine has decided
};

}  // namespace ormelin
