/*
 * Checks how a command line becomes a SnapOptions and how a batch list becomes targets, with the
 * exact wording of the errors both can give. Parsing returns either options or an error text, so
 * the tests assert on the options before reading fields and compare the error when a line is
 * refused. The same options are then passed to the checks that run later: the output type, the
 * number of pictures sent to standard output, and the split of the scale. The last test covers the
 * escaping of names shown in messages.
 */
#include "snap/batch_list.h"
#include "snap/snap_options.h"

#include <gtest/gtest.h>

#include <tuple>

namespace ormelin {

TEST(SnapArguments, OptionsAndPositionals) {
  // A value may follow its option as the next argument or after "=". --verbose takes none, so the
  // URL right after it stays a positional and becomes the first target.
  const auto parsed = parse_snap_arguments({"--quality", "75", "--width=800", "--verbose", "http://a/", "out.png"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->quality, 75);
  EXPECT_TRUE(parsed.options->verbose);
  EXPECT_EQ(parsed.options->width, 800);
  EXPECT_EQ(parsed.options->url, "http://a/");
  EXPECT_EQ(parsed.options->file, "out.png");

  const auto defaults = parse_snap_arguments({"http://a/", "out.jpg"});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->quality, 90);
  EXPECT_FALSE(defaults.options->verbose);

  // After "--" a leading dash no longer marks an option, which is how a file named -out.png can be
  // given.
  const auto dashed = parse_snap_arguments({"--", "http://a/", "-out.png"});
  ASSERT_TRUE(dashed.options) << dashed.error;
  EXPECT_EQ(dashed.options->file, "-out.png");
}

TEST(SnapArguments, MistakesAreNamed) {
  // The size rows test two separate limits on the scaled picture. 10000 x 4 = 40000 breaks the
  // side limit of 32767. 30000 x 30000 keeps both sides within it, but its 900000000 pixels exceed
  // 536870911. 12000 at scale 2 gives sides of 24000, again allowed, and 24000 x 24000 = 576000000
  // pixels, so the area must be computed after scaling.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"http://a/"}, "URL and FILE are required"},
      {{"http://a/", "b.png", "c.png"}, "every URL needs a FILE: \"c.png\" has none"},
      {{"--quality", "0", "u", "f.jpg"}, "--quality takes a whole number from 1 to 100"},
      {{"--quality", "high", "u", "f.jpg"}, "--quality takes a whole number"},
      {{"--width"}, "--width needs a value"},
      {{"--colour", "u", "f.png"}, "unknown option --colour"},
      {{"--jobs", "0", "u", "f.png"}, "--jobs takes a whole number from 1 to 64"},
      {{"--delay", "-5", "u", "f.png"}, "--delay takes a whole number from 0"},
      {{"--max-height", "0", "u", "f.png"}, "--max-height takes a whole number from 1"},
      {{"--format", "gif", "u", "f.png"}, "--format takes jpg, png or bmp, not \"gif\""},
      {{"--header", "NoColon", "u", "f.png"}, "--header takes \"Name: value\""},
      {{"--header", "Bad Name: x", "u", "f.png"}, "--header takes \"Name: value\""},
      {{"--header", "X-A: line\nbreak", "u", "f.png"}, "--header takes"},
      {{"--cookie", "novalue", "u", "f.png"}, "--cookie takes \"name=value\""},
      {{"--cookie", "a=b; c=d", "u", "f.png"}, "--cookie takes \"name=value\""},
      {{"--cookie", "=b", "u", "f.png"}, "--cookie takes"},
      {{"--hide", " ", "u", "f.png"}, "--hide needs a value that is not empty"},
      {{"--wait-for", "", "u", "f.png"}, "--wait-for needs a value"},
      {{"--javascript", "", "u", "f.png"}, "--javascript needs a file name or code"},
      {{"--quiet=yes", "u", "f.png"}, "--quiet takes no value"},
      {{"--user-agent", "a\tb", "u", "f.png"}, "--user-agent cannot hold control characters"},
      {{"--jobs", "2"}, "URL and FILE are required"},
      {{"--scale", "0.2", "u", "f.png"}, "--scale takes a number from 0.25 to 4, not \"0.2\""},
      {{"--scale", "4.5", "u", "f.png"}, "--scale takes a number from 0.25 to 4"},
      {{"--scale", "1,5", "u", "f.png"}, "--scale takes a number"},
      {{"--scale", "nan", "u", "f.png"}, "--scale takes a number"},
      {{"--scale", "2x", "u", "f.png"}, "--scale takes a number"},
      {{"--scale=", "u", "f.png"}, "--scale takes a number"},
      {{"--width", "10000", "--scale", "4", "u", "f.png"}, "--width and --height times --scale must stay within 32767"},
      {{"--width", "30000", "--height", "30000", "u", "f.png"},
       "--width times --height (each times --scale) must stay within 536870911 pixels, the most the engine draws at "
       "once; it was 900000000"},
      {{"--width", "12000", "--height", "12000", "--scale", "2", "u", "f.png"}, "it was 576000000"},
  };
  for (const auto& [arguments, error] : cases) {
    const auto parsed = parse_snap_arguments(arguments);
    EXPECT_FALSE(parsed.options);
    // Matched as a part of the message, so a row may quote just the piece that tells its mistake
    // from the others.
    EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
  }
}

TEST(SnapArguments, ManyPagesAndEveryOptionGroup) {
  // Positionals pair up in order as URL then FILE, and a lone "-" counts as a FILE, not an option.
  // Repeated --javascript, --hide, --header and --cookie add up in the order given. An "=" inside
  // a separate value, as in "window.done === true", is left alone.
  const auto parsed = parse_snap_arguments(
      {"--jobs", "3", "--delay=250", "--wait-for", "#ready", "--wait-until", "window.done === true",
       "--javascript", "document.body.dataset.x = 1", "--javascript=setup.js", "--hide", ".banner", "--hide",
       "#chat", "--selector", "main > article", "--animations", "--omit-background", "--max-height", "5000", "--scale", "1.5",
       "--format", "JPEG", "--user-agent", "Probe/1.0", "--header", "X-Trace:  abc ", "--header",
       "Accept-Language: fr", "--cookie", "session = 42", "--quiet", "http://a/", "a.png", "http://b/", "-"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const SnapOptions& o = *parsed.options;
  EXPECT_EQ(o.targets, (std::vector<SnapTarget>{{"http://a/", "a.png"}, {"http://b/", "-"}}));
  // url repeats the first target's address, so it has to agree with targets[0].
  EXPECT_EQ(o.url, "http://a/");
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.delay_ms, 250);
  EXPECT_EQ(o.wait_for, "#ready");
  EXPECT_EQ(o.wait_until, "window.done === true");
  EXPECT_EQ(o.javascript, (std::vector<std::string>{"document.body.dataset.x = 1", "setup.js"}));
  EXPECT_EQ(o.hide, (std::vector<std::string>{".banner", "#chat"}));
  EXPECT_EQ(o.selector, "main > article");
  EXPECT_TRUE(o.animations && o.omit_background && o.quiet);
  EXPECT_EQ(o.max_height, 5000);
  EXPECT_EQ(o.scale, 1.5);
  // The format is normalised: "JPEG" is accepted in capitals and stored under the one short name
  // that the later type checks compare with.
  EXPECT_EQ(o.format, "jpg");
  EXPECT_EQ(o.user_agent, "Probe/1.0");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Blanks around a header's value are trimmed, and for cookies those on both sides of the first
  // "=" too: "session = 42" becomes session and 42.
  EXPECT_EQ(o.headers, (Pairs{{"X-Trace", "abc"}, {"Accept-Language", "fr"}}));
  EXPECT_EQ(o.cookies, (Pairs{{"session", "42"}}));

  // A batch list alone is enough; the defaults leave pictures moving nowhere.
  const auto batch = parse_snap_arguments({"--batch", "-"});
  ASSERT_TRUE(batch.options) << batch.error;
  EXPECT_EQ(batch.options->batch_list, "-");
  EXPECT_TRUE(batch.options->targets.empty());
  // 0 stands for "not given". It cannot be confused with a choice, because --jobs 0 is refused.
  EXPECT_EQ(batch.options->jobs, 0);
  EXPECT_FALSE(batch.options->animations);

  // Standard output gets PNG unless --format says otherwise; one picture at most goes there.
  EXPECT_EQ(snap_forced_type(SnapOptions{}, "-"), "png");
  EXPECT_EQ(snap_forced_type(SnapOptions{}, "a.jpg"), "");
  // An explicit --format wins over the file's extension: a.png is written as jpg here.
  EXPECT_EQ(snap_forced_type(o, "a.png"), "jpg");
  // The list in the second argument is what gets checked, not the one inside the options. One "-"
  // among two targets passes; the next call has two and is refused.
  EXPECT_EQ(check_snap_targets(o, o.targets), "");
  EXPECT_NE(check_snap_targets(o, {{"u", "-"}, {"v", "-"}}).find("only one picture"), std::string::npos);
  EXPECT_NE(check_snap_targets(o, {}).find("no page"), std::string::npos);
}

// The page sees the whole display scale at or above --scale; the zoom makes up the rest.
TEST(SnapArguments, ScaleSplitsIntoDisplayScaleAndZoom) {
  // The display scale is the scale rounded up to a whole number, and the zoom is scale / display,
  // so their product gives the scale back. For 1.5 that is 2 x 0.75; for 0.25 it is 1 x 0.25.
  const std::tuple<double, int, double> cases[] = {
      {1, 1, 1}, {2, 2, 1}, {4, 4, 1}, {1.5, 2, 0.75}, {2.5, 3, 2.5 / 3}, {0.25, 1, 0.25}};
  for (const auto& [scale, display, zoom] : cases) {
    EXPECT_EQ(snap_scale(scale).display, display) << scale;
    EXPECT_DOUBLE_EQ(snap_scale(scale).zoom, zoom) << scale;
  }
  EXPECT_EQ(parse_snap_arguments({"u", "f.png"}).options->scale, 1);
}

TEST(SnapArguments, BatchListLines) {
  // The first run of blanks ends the URL and the rest of the line is the file name, so "shots/b
  // page.jpg" keeps its inner space while the blanks and carriage return after it go. The last
  // line needs no newline.
  const BatchList list = parse_batch_list(
      "# pages of the week\n"
      "http://a/ a.png\n"
      "\n"
      "   \t\n"
      "  # indented comment\n"
      "http://b/\t  shots/b page.jpg  \r\n"
      "file:///tmp/c.html -");
  EXPECT_EQ(list.error, "");
  EXPECT_EQ(list.targets, (std::vector<SnapTarget>{
                              {"http://a/", "a.png"}, {"http://b/", "shots/b page.jpg"}, {"file:///tmp/c.html", "-"}}));
  // One bad line voids the whole list: the good first line yields no target either. Lines are
  // counted from 1, in the text as written.
  const BatchList bad = parse_batch_list("http://a/ a.png\nhttp://lonely/\n");
  EXPECT_EQ(bad.error, "line 2: \"http://lonely/\" needs a URL and a FILE");
  EXPECT_TRUE(bad.targets.empty());
  EXPECT_TRUE(parse_batch_list("").targets.empty());
  // A NUL would cut a name short (and write a picture of one type under another's name).
  for (const auto& [text, error] : {std::pair{std::string("http://a/ a.png\nhttp://b/ b.png\0.jpg\n", 37),
                                              "line 2: holds a control character (0x00)"},
                                    {std::string("http://a/\f a.png\n"), "line 1: holds a control character (0x0C)"},
                                    {std::string("http://a/ a\x1b[2J.png\r\n"),
                                     "line 1: holds a control character (0x1B)"}}) {
    // The NUL row passes its length, 37, because a string built from the bare literal would stop
    // at the NUL. Tabs and the carriage return of a line ending are allowed, but a form feed is
    // refused even where a blank could stand.
    const BatchList control = parse_batch_list(text);
    EXPECT_EQ(control.error, error);
    EXPECT_TRUE(control.targets.empty());
  }
}

TEST(SnapArguments, HelpStopsTheParsing) {
  const auto parsed = parse_snap_arguments({"--bogus", "--help"});
  EXPECT_FALSE(parsed.options);  // the first mistake is reported before --help is seen
  // Arguments are read left to right and --help ends the reading at once, so neither the unknown
  // option after it nor the missing URL and FILE is reported.
  const auto help = parse_snap_arguments({"--help", "--bogus"});
  ASSERT_TRUE(help.options);
  EXPECT_TRUE(help.options->help);
  const auto version = parse_snap_arguments({"--version", "--bogus"});
  ASSERT_TRUE(version.options);
  EXPECT_TRUE(version.options->version);
}

}  // namespace ormelin

namespace ormelin {

// A name holding control characters cannot break a message's line or reach the terminal.
TEST(SnapMessages, OneLineWhateverTheNameHolds) {
  EXPECT_EQ(one_line("plain name.png"), "plain name.png");
  EXPECT_EQ(one_line("a\nb\r\tc.png"), "a\\nb\\r\\tc.png");
  // Newline, carriage return and tab have short escapes; other control bytes, DEL included, become
  // \x and two capital hex digits. The length of 8 keeps the embedded NUL in the input.
  EXPECT_EQ(one_line(std::string("x\0y\x1b[2J\x7f", 8)), "x\\x00y\\x1B[2J\\x7F");
  // The literal is split because a hex escape takes in all the hex digits that follow, and the "c"
  // of "cher" is one.
  EXPECT_EQ(one_line("b\xc3\xbc" "cher.png"), "b\xc3\xbc" "cher.png");  // UTF-8 stays as it is
}

}  // namespace ormelin
