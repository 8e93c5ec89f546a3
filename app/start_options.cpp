/*
 * Turns the command line into one action with its address or error text, supplies the help and
 * version texts, makes an address of a local path and tries to open the display. Parsing looks
 * only at the strings, needing neither GTK nor the disk. The address stays as typed until
 * start_address consults the file system.
 */
#include "app/start_options.h"

#include "rules/glib_holders.h"

#include <gtkmm.h>

#include <cstdio>
#include <memory>

namespace ormelin {

StartOptions parse_start_arguments(const std::vector<std::string>& arguments) {
  StartOptions options;
  std::vector<std::string> addresses;
  bool options_ended = false;
  for (const std::string& argument : arguments) {
    // An empty argument and a lone "-" are shorter than two characters and so count as addresses;
    // after "--" even "-x" does.
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      addresses.push_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      // Returning at once leaves later arguments unread: "--help --bogus" shows the help, while
      // "--bogus --help" is wrong usage.
      options.action = StartOptions::Action::show_help;
      return options;
    } else if (argument == "--version") {
      options.action = StartOptions::Action::show_version;
      return options;
    } else {
      options.action = StartOptions::Action::wrong_usage;
      options.error = "unknown option " + argument;
      return options;
    }
  }
  // Counted only after the loop, so "a b --help" still shows the help.
  if (addresses.size() > 1) {
    options.action = StartOptions::Action::wrong_usage;
    options.error = "give at most one address";
  } else if (addresses.size() == 1 && addresses.front().empty()) {
    options.action = StartOptions::Action::wrong_usage;
    options.error = "the address is empty";
  } else if (addresses.size() == 1) {
    options.address = addresses.front();
  }
  return options;
}

const char* start_usage() {
  return "Usage: ormelin [OPTION] [ADDRESS]\n"
         "Start the Ormelin web browser. ADDRESS, a web address or the path of a local file,\n"
         "opens instead of the home page.\n"
         "\n"
         "  --help      show this help and exit\n"
         "  --version   show the version and exit\n"
         "\n"
         "To save a picture of a whole page from a script, or where there is no screen, use\n"
         "ormelin-snap (see ormelin-snap --help).\n";
}

std::string version_text() { return "Ormelin " ORMELIN_VERSION; }

std::string start_address(const std::string& text) {
  // A relative name must exist to count as a path: "notes.html" stays unchanged unless the current
  // directory holds it, while "/tmp/x" is converted even when missing.
  if (!Glib::file_test(text, Glib::FileTest::EXISTS) && !Glib::path_is_absolute(text)) return text;
  // GIO's C calls: this runs before the application has set up gtkmm's wrappers.
  const auto file = adopt(g_file_new_for_path(text.c_str()));
  return take_string(g_file_get_uri(file.get()));
}

bool open_display() {
  if (gtk_init_check()) return true;
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset; with both set, the message names DISPLAY.
  const bool named = (x11 && *x11) || (wayland && *wayland);
  const std::string where = named ? std::string("cannot open the display ") + (x11 && *x11 ? x11 : wayland)
                                  : std::string("there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  std::fprintf(stderr,
               "ormelin: %s; to save pictures of pages without a screen, use ormelin-snap "
               "(see ormelin-snap --help)\n",
               where.c_str());
  return false;
}

}  // namespace ormelin
