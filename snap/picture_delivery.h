// A picture written to a file of its own first and then passed on to where it goes when that
// is no file to replace: standard output, a FIFO, a device. Nothing here ever blocks the main
// loop: a FIFO is opened without waiting for a reader, every write waits for room through the
// main loop, and the whole delivery has a time bound, so neither a missing reader nor a
// reader that stops reading can hold the command against its --timeout or a signal.
#pragma once

#include <glibmm.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ormelin {

class PictureDelivery : public sigc::trackable {
public:
  // Passes the file `staged` on to `target` ("-": standard output) within `limit`. `done` gets
  // "" or the reason it failed (naming `target` as the user gave it), once, from the main loop,
  // unless the delivery is destroyed first.
  PictureDelivery(std::string staged, std::string target, std::chrono::milliseconds limit,
                  std::function<void(const std::string&)> done);
  ~PictureDelivery();
  PictureDelivery(const PictureDelivery&) = delete;
  PictureDelivery& operator=(const PictureDelivery&) = delete;

  // Whether `file` is written to rather than replaced: standard output, a FIFO, a device
  // (also behind links, /dev/stdout included).
  static bool is_passed_on(const std::string& file);

  // The descriptor that stands for standard output ("-", /dev/stdout, /dev/fd/1): the
  // process's own unless set. The warm engine sets the run's for a job and leaves its own on
  // /dev/null, so that no process the engine starts meanwhile holds the run's output open.
  static void set_standard_output(int fd);

private:
  bool try_open();
  // The path opened for `file`: standard output's names lead to set_standard_output()'s.
  static std::string opened_path(const std::string& file);
  bool on_writable(Glib::IOCondition);
  void finish(const std::string& error);
  std::string name() const;

  std::string m_staged;
  std::string m_target;
  std::chrono::milliseconds m_limit;
  std::function<void(const std::string&)> m_done;
  int m_in = -1;
  int m_out = -1;
  bool m_own_out = false;  // opened here (closed here); standard output is not
  std::vector<char> m_buffer;
  std::size_t m_start = 0, m_end = 0;  // what is read and not yet written
  bool m_read_all = false;
  sigc::connection m_retry, m_io, m_bound, m_begin;
};

}  // namespace ormelin
