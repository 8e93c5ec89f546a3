/*
 * Turns the argument list of ormelin-snap into a SnapOptions or a one-line error, and holds the
 * help text. A single pass sorts the arguments into flags, numeric options and positionals; a
 * numeric option is looked up in a table that carries its range and the field it sets. The
 * positionals are counted and taken as URL and FILE only after the pass, so options may stand
 * before, between or after them. The first error ends the parse, and no options are returned with
 * it.
 */
#include "cli/snap_options.h"

#include <charconv>

namespace ormelin {

namespace {

// The end check refuses trailing text, and from_chars itself takes no leading blank or plus sign:
// "90" passes, while "90%", "+90", an empty text and a number too large for int fail. `out` keeps
// its old value on failure.
bool parse_int(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return false;
  out = value;
  return true;
}

struct IntOption {
  const char* name;
  int low, high;
  int SnapOptions::*field;
};

// Both bounds are inclusive, so --settle 0 is accepted and --timeout 0 is not. The parser and its
// error message both read the range from here.
constexpr IntOption kIntOptions[] = {
    {"--quality", 1, 100, &SnapOptions::quality},
    {"--width", 16, 30000, &SnapOptions::width},
    {"--height", 16, 30000, &SnapOptions::height},
    {"--timeout", 1, 86400, &SnapOptions::timeout_seconds},
    {"--settle", 0, 3600, &SnapOptions::settle_seconds},
};

}  // namespace

// The ranges and defaults in this text are typed by hand: a change to the table above or to
// SnapOptions' initial values has to be made here too.
const char* snap_usage() {
  return "Usage: ormelin-snap [OPTION]... URL FILE\n"
         "Load URL without showing a window and save a picture of the whole page to FILE.\n"
         "URL may also be the path of a local file. The type follows FILE's extension:\n"
         ".jpg or .jpeg (JPEG), .png (PNG), .bmp (BMP). Dialogs the page opens (alert,\n"
         "confirm, prompt) are dismissed, and its print requests answered without\n"
         "printing. Website data (cookies, cache, storage) lives in memory for the run.\n"
         "\n"
         "  --quality N   JPEG quality, 1 to 100 (default 90)\n"
         "  --width PX    width of the page's window in pixels (default 1280)\n"
         "  --height PX   height of the page's window in pixels (default 900); viewport\n"
         "                units and position:fixed elements refer to it\n"
         "  --timeout S   give up when the page has not been loaded and captured after\n"
         "                S seconds (default 60)\n"
         "  --settle S    wait at most S seconds for lazy content, images and web fonts\n"
         "                after loading (default 10); the picture is then taken as it stands\n"
         "  --verbose     also show the messages of the libraries and of the engine\n"
         "  --help        show this help and exit\n"
         "\n"
         "ormelin-snap draws on a private virtual display (Xvfb) that it starts and stops\n"
         "itself, so it needs no display of its own. The exit status is 0 only when FILE has\n"
         "been written completely; on any failure a one-line error goes to standard error and\n"
         "no file is left behind, also when the command is interrupted.\n";
}

SnapParse parse_snap_arguments(const std::vector<std::string>& arguments) {
  SnapOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      // Whatever follows is not looked at, and url and file stay empty, so `help` has to be tested
      // before they are used. A bad option standing earlier is reported instead.
      options.help = true;
      return {options, {}};
    }
    if (argument == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (argument == "--") {
      positional.insert(positional.end(), arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    }
    // A lone "-" fails the size test and counts as a positional.
    if (argument.size() > 1 && argument[0] == '-') {
      std::string name = argument, value;
      const auto equals = argument.find('=');
      bool has_value = false;
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        has_value = true;
      }
      const IntOption* option = nullptr;
      for (const auto& candidate : kIntOptions)
        if (name == candidate.name) option = &candidate;
      if (!option) return {std::nullopt, "unknown option " + name};
      if (!has_value) {
        if (i + 1 >= arguments.size()) return {std::nullopt, name + " needs a value"};
        // The next argument is taken whatever it looks like: "--width --verbose" fails as a bad
        // number.
        value = arguments[++i];
      }
      if (!parse_int(value, option->low, option->high, options.*(option->field)))
        return {std::nullopt, name + " takes a whole number from " + std::to_string(option->low) +
                                  " to " + std::to_string(option->high) + ", not \"" + value + "\""};
      continue;
    }
    positional.push_back(argument);
  }
  if (positional.size() != 2)
    return {std::nullopt, positional.size() < 2 ? "URL and FILE are required" : "too many arguments"};
  options.url = positional[0];
  options.file = positional[1];
  if (options.url.empty()) return {std::nullopt, "the URL is empty"};
  if (options.file.empty()) return {std::nullopt, "the FILE name is empty"};
  return {options, {}};
}

}  // namespace ormelin
