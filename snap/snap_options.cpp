/*
 * Turns the command line into SnapOptions, or into the first error met. parse_snap_arguments walks
 * the arguments once, looks each option up in a table of flags, whole numbers or texts, and stores
 * the value through the field pointer or setter found there. Limits that combine several options
 * are checked after the walk, because options may come in any order. The remaining functions serve
 * later steps: checking the final list of pages, printing text on one line, splitting the scale
 * and choosing the picture type.
 */
#include "snap/snap_options.h"

#include "rules/ascii_case.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace ormelin {

namespace {

// A decimal number such as "2" or "1.5" within [low, high].
bool parse_number(const std::string& text, double low, double high, double& out) {
  double value = 0;
  // The fixed format knows no exponent, so "1e3" stops at the "e" and fails the test for the end
  // of the text.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The range is tested in this negated form because from_chars also reads "nan", for which every
  // comparison is false; value < low || value > high would let it through.
  if (error != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high)) return false;
  out = value;
  return true;
}

// The largest side, in display pixels, of the surfaces a view is drawn on (X windows, cairo's
// image surfaces).
constexpr long long kLargestWindowSide = 32767;
// This is 536870911 pixels, or 2147483644 bytes at four bytes each, just under 2 GiB.
constexpr long long kLargestWindowPixels = (1LL << 31) / 4 - 1;

// Both bounds are allowed. The whole text must be digits with at most a minus sign: "12px", "+5",
// " 5" and an empty text are refused, and a number too large for an int comes back as an error
// instead of wrapping. On failure `out` keeps its value.
bool parse_int(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return false;
  out = value;
  return true;
}

// The member pointer lets a single parse_int call check and store whichever of these options was
// named.
struct IntOption {
  const char* name;
  int low, high;
  int SnapOptions::*field;
};

// The bounds also appear in the error message, and some of them in the text of snap_usage, which
// has to be changed by hand along with them. The 30000 for a side is not the last word: the scaled
// size is checked again after the walk.
constexpr IntOption kIntOptions[] = {
    {"--quality", 1, 100, &SnapOptions::quality},
    {"--width", 16, 30000, &SnapOptions::width},
    {"--height", 16, 30000, &SnapOptions::height},
    {"--timeout", 1, 86400, &SnapOptions::timeout_seconds},
    {"--settle", 0, 3600, &SnapOptions::settle_seconds},
    {"--jobs", 1, 64, &SnapOptions::jobs},
    {"--delay", 0, 3600000, &SnapOptions::delay_ms},
    {"--max-height", 1, 10000000, &SnapOptions::max_height},
    {"--page-memory", 256, 1048576, &SnapOptions::page_memory_mb},
    {"--keep-warm", 0, kLargestKeepWarm, &SnapOptions::keep_warm},
};

// A flag can only be turned on; naming it twice changes nothing.
struct FlagOption {
  const char* name;
  bool SnapOptions::*field;
};

// --help, --version and --verbose are absent because parse_snap_arguments handles them before it
// looks here.
constexpr FlagOption kFlagOptions[] = {
    {"--omit-background", &SnapOptions::omit_background},
    {"--animations", &SnapOptions::animations},
    {"--quiet", &SnapOptions::quiet},
};

// Options that take text: each checks its value and stores it.
using TextSetter = std::string (*)(SnapOptions&, const std::string&);

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Without this, substr would be called with npos and throw for a blank text.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool has_control_characters(const std::string& text) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // count as control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An HTTP token: the characters a header or cookie name may hold.
bool is_token(const std::string& text) {
  static const std::string separators = "()<>@,;:\\\"/[]?={} \t";
  // An empty name is refused, as are bytes from 0x7f up, so names are plain ASCII: "X-Mode"
  // passes, "X Mode" does not.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f &&
           separators.find(c) == std::string::npos;
  });
}

// Returns "" on success, else the message. Trimming serves only the test for a blank value; the
// text is stored with its spaces. On an error the field is left as it was.
std::string set_text(std::string& field, const std::string& name, const std::string& value) {
  if (trim(value).empty()) return name + " needs a value that is not empty";
  if (has_control_characters(value)) return name + " cannot hold control characters";
  field = value;
  return {};
}

// The lambdas capture nothing, which is what lets them become plain TextSetter pointers in a
// constexpr table. An option given twice either replaces its value (--selector, --format) or adds
// to a list (--hide, --javascript, --header, --cookie).
constexpr std::pair<const char*, TextSetter> kTextOptions[] = {
    {"--batch", [](SnapOptions& o, const std::string& v) { return set_text(o.batch_list, "--batch", v); }},
    {"--wait-for", [](SnapOptions& o, const std::string& v) { return set_text(o.wait_for, "--wait-for", v); }},
    {"--wait-until",
     [](SnapOptions& o, const std::string& v) { return set_text(o.wait_until, "--wait-until", v); }},
    {"--selector", [](SnapOptions& o, const std::string& v) { return set_text(o.selector, "--selector", v); }},
    {"--user-agent",
     [](SnapOptions& o, const std::string& v) { return set_text(o.user_agent, "--user-agent", v); }},
    {"--hide",
     [](SnapOptions& o, const std::string& v) {
       // The value goes through a local text first, so that a refused one never reaches the list.
       std::string selector;
       if (auto error = set_text(selector, "--hide", v); !error.empty()) return error;
       o.hide.push_back(selector);
       return std::string();
     }},
    {"--javascript",
     [](SnapOptions& o, const std::string& v) {
       // set_text is not used here because it refuses control characters, and code may well hold
       // line breaks and tabs.
       if (trim(v).empty()) return std::string("--javascript needs a file name or code that is not empty");
       o.javascript.push_back(v);
       return std::string();
     }},
    {"--format",
     [](SnapOptions& o, const std::string& v) {
       // "JPG", "jpeg" and "JPEG" are all stored as "jpg", so readers of the field meet three
       // spellings at most, or an empty text when the option was not given.
       std::string lower = ascii_lower(v);
       if (lower == "jpeg") lower = "jpg";
       if (lower != "jpg" && lower != "png" && lower != "bmp")
         return "--format takes jpg, png or bmp, not \"" + v + "\"";
       o.format = lower;
       return std::string();
     }},
    {"--header",
     [](SnapOptions& o, const std::string& v) {
       const auto colon = v.find(':');
       const std::string name = colon == std::string::npos ? std::string() : trim(v.substr(0, colon));
       if (!is_token(name) || has_control_characters(v))
         return "--header takes \"Name: value\", not \"" + v + "\"";
       o.headers.emplace_back(name, trim(v.substr(colon + 1)));
       return std::string();
     }},
    {"--cookie",
     [](SnapOptions& o, const std::string& v) {
       // The first equals sign splits: "a=b=c" is the cookie "a" with the value "b=c". A semicolon
       // is refused in the value because it ends the value in a cookie header. An empty value, as
       // in "a=", is allowed.
       const auto equals = v.find('=');
       const std::string name = equals == std::string::npos ? std::string() : trim(v.substr(0, equals));
       const std::string value = equals == std::string::npos ? std::string() : trim(v.substr(equals + 1));
       if (!is_token(name) || has_control_characters(v) || value.find(';') != std::string::npos)
         return "--cookie takes \"name=value\", not \"" + v + "\"";
       o.cookies.emplace_back(name, value);
       return std::string();
     }},
    {"--max-picture-bytes",
     [](SnapOptions& o, const std::string& v) {
       double bytes = 0;
       // A double holds whole numbers exactly up to 2^53, about 9 * 10^15, so below 10^15 neither
       // the floor test nor the cast loses anything. "5.0" passes as 5; "5.5" is refused.
       if (!parse_number(v, 1, 1e15, bytes) || bytes != std::floor(bytes))
         return "--max-picture-bytes takes a whole number from 1 to 10^15, not \"" + v + "\"";
       o.max_picture_bytes = static_cast<long long>(bytes);
       return std::string();
     }},
    {"--scale",
     [](SnapOptions& o, const std::string& v) {
       // The scale is written straight into the options, which parse_number does only when the
       // value is accepted.
       if (!parse_number(v, 0.25, 4, o.scale)) return "--scale takes a number from 0.25 to 4, not \"" + v + "\"";
       return std::string();
     }},
};

}  // namespace

// Defaults and ranges are repeated here as plain text, so a change to one must be made here too.
// --server and --token-file are described although the parser below does not know them:
// remote_main takes them out of the arguments before parsing.
const char* snap_usage() {
  return "Usage: ormelin-snap [OPTION]... URL FILE [URL FILE]...\n"
         "       ormelin-snap [OPTION]... --batch LIST\n"
         "Load each URL without showing a window and save a picture of the whole page to its\n"
         "FILE. URL may also be the path of a local file. The type follows FILE's extension:\n"
         ".jpg or .jpeg (JPEG), .png (PNG), .bmp (BMP); FILE \"-\" writes to standard output.\n"
         "Dialogs the page opens (alert, confirm, prompt) are dismissed, and its print\n"
         "requests answered without printing. Website data (cookies, cache, storage) lives\n"
         "in memory for the run. Animations and transitions are shown at their end (endless\n"
         "ones at their first frame) and carets hidden, so the same page gives the same\n"
         "picture every time.\n"
         "\n"
         "Pages:\n"
         "  --batch LIST        also capture the pages of LIST, one \"URL FILE\" a line (blank\n"
         "                      lines and lines starting with # are skipped; - reads standard\n"
         "                      input)\n"
         "  --jobs N            capture up to N pages at once (default: the number of cores)\n"
         "  --width PX          width of the page's window in pixels (default 1280)\n"
         "  --height PX         height of the page's window in pixels (default 900); viewport\n"
         "                      units and position:fixed elements refer to it\n"
         "Waiting:\n"
         "  --timeout S         give up on a page that has not been loaded and captured\n"
         "                      after S seconds (default 60); the waits below count in it\n"
         "  --settle S          wait at most S seconds for lazy content, images and web fonts\n"
         "                      after loading (default 10); the picture is then taken as it\n"
         "                      stands, and what the page still loads is given up (with a\n"
         "                      warning naming it)\n"
         "  --wait-for SELECTOR wait until an element matching SELECTOR exists and is visible\n"
         "  --wait-until EXPR   wait until the JavaScript expression EXPR is true\n"
         "  --delay MS          wait MS milliseconds more before the capture\n"
         "Changing the page:\n"
         "  --javascript CODE   run CODE (or the script in the file CODE names) in the page\n"
         "                      before the capture; repeatable, run in order. One word\n"
         "                      ending in .js or holding a / must be an existing file\n"
         "  --hide SELECTOR     hide the elements matching SELECTOR; repeatable\n"
         "  --selector SELECTOR capture only the box of the first element matching SELECTOR\n"
         "  --animations        leave animations, transitions and carets running\n"
         "The picture:\n"
         "  --format TYPE       jpg, png or bmp, whatever FILE's extension says\n"
         "  --quality N         JPEG quality, 1 to 100 (default 90)\n"
         "  --scale F           device pixel ratio, 0.25 to 4 (default 1): the page keeps its\n"
         "                      layout (--width and --height stay CSS pixels) and is drawn\n"
         "                      F times as large, sharp, in a picture of F times as many\n"
         "                      pixels each way; --max-height and --selector count those.\n"
         "                      The page sees devicePixelRatio F rounded up to a whole\n"
         "                      number (it picks srcset images and resolution media queries\n"
         "                      by it); a fractional F is made up by zooming the page out\n"
         "  --max-height PX     cut the picture at PX pixels (with a warning)\n"
         "  --max-picture-bytes N  refuse a picture whose pixels (4 bytes each) pass N bytes,\n"
         "                      before it is drawn (the service's default: 1 GiB)\n"
         "  --omit-background   keep the page's missing background transparent in PNG;\n"
         "                      JPEG and BMP are composed over white\n"
         "The request:\n"
         "  --user-agent TEXT   send TEXT as the browser's User-Agent\n"
         "  --header \"N: V\"     send the header N with the value V with the page's request;\n"
         "                      repeatable\n"
         "  --cookie \"N=V\"      set the cookie N=V for the host of each page; repeatable\n"
         "  --page-memory MB    end a page whose process uses more than MB megabytes of\n"
         "                      memory, with an error (default 4096)\n"
         "Messages:\n"
         "  --quiet             print only errors\n"
         "  --verbose           also show the messages of the libraries and of the engine\n"
         "  --version           show the version and exit\n"
         "  --help              show this help and exit\n"
         "Warm engine:\n"
         "  --keep-warm S       keep an engine of this user's running for S seconds after\n"
         "                      the run (also ORMELIN_SNAP_KEEP_WARM), started by this run\n"
         "                      when there is none; later runs find it by themselves and\n"
         "                      cost what a page costs. Files, messages and exit status are\n"
         "                      those of a run on its own\n"
         "Capture service:\n"
         "  --server URL        have the pages captured by a running 'ormelin-snap serve'\n"
         "                      at URL (also ORMELIN_SNAP_SERVER); files, messages and exit\n"
         "                      status are those of a run here\n"
         "  --token-file FILE   send the service the token in FILE\n"
         "  serve [OPTION]...   run a capture service: 'ormelin-snap serve --help'\n"
         "\n"
         "ormelin-snap draws on a private virtual display (Xvfb) that it starts and stops\n"
         "itself, so it needs no display of its own. With more than one page, each page's\n"
         "outcome is one line on standard error: \"ok FILE WIDTHxHEIGHT SECONDS\" or\n"
         "\"ormelin-snap: URL: reason\". A page that fails leaves no file and does not stop the\n"
         "others, also when the command is interrupted. Downloads the page starts are\n"
         "refused (with a warning) and nothing is written but FILE. Before anything starts,\n"
         "the run is refused with status 2: a FILE named twice (also through links), a\n"
         "FILE the run reads, a FILE without a picture type, an invalid selector, a list\n"
         "line with a control character. The exit status is 0 only when every FILE has\n"
         "been written completely, 1 when any page failed, 2 when the command line is\n"
         "wrong, 128+N when signal N ended the run (130: Ctrl+C, 143: SIGTERM).\n";
}

// The result holds either options or an error, never both. A later value of a single-valued option
// overwrites an earlier one.
SnapParse parse_snap_arguments(const std::vector<std::string>& arguments) {
  SnapOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Returns at once, so whatever follows is not checked, but a mistake ahead of it is still
    // reported: "--width 5 --help" ends with the error about the width.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return {options, {}};
    }
    if (argument == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      return {options, {}};
    }
    // Everything after "--" is a URL or FILE, even when it starts with a dash.
    if (argument == "--") {
      positional.insert(positional.end(), arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    }
    // A lone "-" is left to the positional arguments, where it names standard output. An empty
    // argument gets there too and is refused further down.
    if (argument.size() > 1 && argument[0] == '-') {
      std::string name = argument, value;
      const auto equals = argument.find('=');
      bool has_value = false;
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        has_value = true;
      }
      // The name is kept without its value and once, however often it is given. This is how
      // request_for tells an option given with its default value from one not given. It is noted
      // before the option is known to be valid, which does no harm, as an error returns no
      // options.
      if (std::find(options.given.begin(), options.given.end(), name) == options.given.end())
        options.given.push_back(name);
      const FlagOption* flag = nullptr;
      for (const auto& candidate : kFlagOptions)
        if (name == candidate.name) flag = &candidate;
      if (flag) {
        // "--quiet=false" is an error, not a way to turn the flag off.
        if (has_value) return {std::nullopt, name + " takes no value"};
        options.*(flag->field) = true;
        continue;
      }
      const IntOption* option = nullptr;
      for (const auto& candidate : kIntOptions)
        if (name == candidate.name) option = &candidate;
      TextSetter text = nullptr;
      for (const auto& [text_name, setter] : kTextOptions)
        if (name == text_name) text = setter;
      if (!option && !text) return {std::nullopt, "unknown option " + name};
      if (!has_value) {
        if (i + 1 >= arguments.size()) return {std::nullopt, name + " needs a value"};
        // The next argument is taken whatever it looks like: "--delay -5" reaches the range check
        // with "-5", and "--selector --help" uses "--help" as the selector. Advancing i keeps the
        // value from being read again as an argument.
        value = arguments[++i];
      }
      if (text) {
        if (std::string error = text(options, value); !error.empty()) return {std::nullopt, error};
        continue;
      }
      if (!parse_int(value, option->low, option->high, options.*(option->field)))
        return {std::nullopt, name + " takes a whole number from " + std::to_string(option->low) +
                                  " to " + std::to_string(option->high) + ", not \"" + value + "\""};
      continue;
    }
    positional.push_back(argument);
  }
  // The products are rounded as whole display pixels: 30000 at scale 1.1 is 33000 and refused,
  // although 30000 itself is within its range.
  if (std::llround(options.width * options.scale) > kLargestWindowSide ||
      std::llround(options.height * options.scale) > kLargestWindowSide)
    return {std::nullopt, "--width and --height times --scale must stay within " +
                              std::to_string(kLargestWindowSide) + " pixels"};
  // The engine draws the whole window at once, four bytes a pixel: at 2 GiB its page process
  // dies instead of drawing.
  const long long window_pixels =
      std::llround(options.width * options.scale) * std::llround(options.height * options.scale);
  // Two sides can each pass and still be too much together: 30000 by 20000 is 600000000 pixels.
  // The sides were limited above, so the product stays below 2^30 and cannot overflow.
  if (window_pixels > kLargestWindowPixels)
    return {std::nullopt, "--width times --height (each times --scale) must stay within " +
                              std::to_string(kLargestWindowPixels) + " pixels, the most the engine draws at once; it was " +
                              std::to_string(window_pixels)};
  // With a batch list the command line need not name any page itself.
  if (positional.empty() && options.batch_list.empty()) return {std::nullopt, "URL and FILE are required"};
  // Positional arguments pair up as URL, FILE, so an odd count leaves the last one alone: for "a b
  // c" the message names "c".
  if (positional.size() % 2 != 0)
    return {std::nullopt, positional.size() == 1 ? "URL and FILE are required"
                                                 : "every URL needs a FILE: \"" + positional.back() +
                                                       "\" has none"};
  for (std::size_t i = 0; i < positional.size(); i += 2) {
    if (positional[i].empty()) return {std::nullopt, "the URL is empty"};
    // The count is even by now, so i + 1 is always within the list.
    if (positional[i + 1].empty()) return {std::nullopt, "the FILE name is empty"};
    options.targets.push_back({positional[i], positional[i + 1]});
  }
  // The first page also fills the single url and file fields. With pages from a batch list alone
  // there is no first target here, and front() on the empty list would be undefined.
  if (!options.targets.empty()) {
    options.url = options.targets.front().url;
    options.file = options.targets.front().file;
  }
  return {options, {}};
}

std::string check_snap_targets(const SnapOptions&, const std::vector<SnapTarget>& targets) {
  if (targets.empty()) return "there is no page to capture";
  // Two pictures written to standard output would share one stream, so a second "-" is refused.
  if (std::count_if(targets.begin(), targets.end(), [](const SnapTarget& t) { return t.file == "-"; }) > 1)
    return "only one picture can go to standard output (FILE \"-\")";
  return {};
}

// Control bytes become visible escapes, so a text with a line break still prints as one line.
// Backslashes already in the text are not doubled, so the result is for reading and cannot be
// turned back reliably.
std::string one_line(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, which leaves UTF-8 letters whole.
    if (byte >= 0x20 && byte != 0x7f) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      // An escape is four characters and the closing null, as in "\x1B", so eight bytes are
      // enough.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      line += code;
    }
  }
  return line;
}

SnapScale snap_scale(double scale) {
  SnapScale split;
  // The display part is the scale rounded up to a whole number and the zoom makes up the
  // difference, so their product is the scale: 1.5 gives 2 and 0.75, 0.25 gives 1 and 0.25. Taking
  // off 1e-9 keeps a scale a hair above 2 from becoming 3, and the lower limit of 1 keeps the
  // division below from dividing by zero.
  split.display = std::max(1, static_cast<int>(std::ceil(scale - 1e-9)));
  split.zoom = scale / split.display;
  return split;
}

// An explicit --format wins. Standard output has no extension to go by, so it gets PNG; an empty
// result leaves the choice to the file's extension.
std::string snap_forced_type(const SnapOptions& options, const std::string& file) {
  if (!options.format.empty()) return options.format;
  return file == "-" ? "png" : std::string();
}

}  // namespace ormelin
