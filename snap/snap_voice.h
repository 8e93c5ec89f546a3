// How ormelin-snap's own lines are written (see cli/snap_main.cpp): to standard error as the
// command was given it, whatever the libraries' chatter is sent to.
#pragma once

#include <string>

namespace ormelin {

struct SnapVoice {
  int& say_fd;                          // standard error as the command was given it
  void (*say)(const std::string& line);  // one line, "ormelin-snap: " before it
  void (*keep_quiet)();                  // the libraries' chatter to /dev/null from now on
};

}  // namespace ormelin
