// Files the engine fetches for the user instead of showing them: a link served as an
// attachment, a type the engine cannot show, the context menu's "Download Linked File" and
// "Save Image As". The engine never picks a place by itself: the browser hands each download
// to whoever listens to WebBrowser::signal_download_requested(), which names the file to write
// (or cancels it); with nobody listening the download is cancelled.
#pragma once

#include <gtkmm.h>

#include "rules/signal_ties.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _WebKitDownload WebKitDownload;

namespace ormelin {

class Download : public sigc::trackable {
public:
  explicit Download(WebKitDownload* download);
  // Cancels the download when it has not ended: a window that goes takes its downloads along.
  // Nothing is reported from here on.
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // The file name the server proposes (Content-Disposition, else the address's last part).
  std::string suggested_name() const;
  std::string address() const;

  // Writes the download to `path`, which may exist already and is then replaced: the caller
  // gives a file of its own (a staging file), never one the user has. Once.
  void save_to(const std::string& path);
  // Ends the download; the engine removes what it wrote. Reported as finished with
  // kCancelled.
  void cancel();
  bool ended() const { return m_ended; }
  std::uint64_t received() const;

  // Bytes received so far, and the share of the whole when the server told its size (else
  // a negative number).
  sigc::signal<void(std::uint64_t received, double share)>& signal_progress() { return m_signal_progress; }
  // Once: an empty text when the file is whole, kCancelled, or the engine's reason.
  sigc::signal<void(const std::string& error)>& signal_finished() { return m_signal_finished; }
  static constexpr const char* kCancelled = "cancelled";

private:
  friend class WebBrowser;
  // Once, from the main loop: the engine knows the suggested name and waits for a file.
  sigc::signal<void()> m_signal_destination_wanted;

  static gboolean on_decide_destination(WebKitDownload*, const char*, gpointer self);
  static void on_received_data(WebKitDownload*, guint64, gpointer self);
  static void on_failed(WebKitDownload*, GError*, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);
  void disconnect();

  WebKitDownload* m_download = nullptr;
  SignalTies m_signals;
  std::string m_error;
  bool m_destination_set = false;
  bool m_ended = false;
  sigc::signal<void(std::uint64_t, double)> m_signal_progress;
  sigc::signal<void(const std::string&)> m_signal_finished;
};

}  // namespace ormelin
