// How ormelin was started: `ormelin [--help | --version] [ADDRESS]`, read before GTK starts.
#pragma once

#include <string>
#include <vector>

namespace ormelin {

struct StartOptions {
  enum class Action { open_window, show_help, show_version, wrong_usage };
  Action action = Action::open_window;
  std::string address;  // as given; empty for the home page
  std::string error;    // what is wrong with the command line (wrong_usage)
};

StartOptions parse_start_arguments(const std::vector<std::string>& arguments);

const char* start_usage();
std::string version_text();  // "Ormelin 1.2.3.4": the version of this build

// The address to open for `text` from the command line: the path of an existing file (or any
// absolute path) becomes its file: address; anything else goes to the engine unchanged, as
// from the address box.
std::string start_address(const std::string& text);

// Opens the display the window will show on. Without one it says so in one line on standard
// error, pointing at ormelin-snap for work without a screen, and returns false.
bool open_display();

}  // namespace ormelin
