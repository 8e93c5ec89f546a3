// Command line of ormelin-snap, parsed without GTK so it can be tested on its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ormelin {

struct SnapOptions {
  std::string url;
  std::string file;
  int quality = 90;
  int width = 1280;
  int height = 900;         // the window's height: what viewport units refer to
  int timeout_seconds = 60; // the whole run: load and capture
  int settle_seconds = 10;  // lazy content, images, fonts
  bool help = false;
  bool verbose = false;     // let the libraries' and the engine's own messages through
};

struct SnapParse {
  std::optional<SnapOptions> options;
  std::string error;  // set when options is empty
};

SnapParse parse_snap_arguments(const std::vector<std::string>& arguments);

const char* snap_usage();

}  // namespace ormelin
