// Image writers: file-name types, JPEG equality with cjpeg and its header, BMP layout, PNG round
// trip, and the staged-file guarantees (no partial or stray files, errors that name the file).
#include "image/image_writer.h"
#include "image/pixel_rows.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef ORMELIN_CJPEG
// The build can define another path. A machine without an executable at this path skips the byte
// comparison with cjpeg instead of failing it.
#define ORMELIN_CJPEG "/usr/bin/cjpeg"
#endif

// Declared at global scope on purpose: inside namespace ormelin it would name a different variable
// that nothing defines. It hands cjpeg the test's own environment.
extern char** environ;

namespace ormelin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- fixtures and helpers -----------------------------------------------------------------------

// A picture as the engine hands it over: premultiplied B,G,R,A, rows `stride` bytes apart
// (wider than the pixels, so a writer that ignores the stride shows).
struct Picture {
  int width;
  int height;
  std::size_t stride;
  Bytes bgra;

  // Steps down by `stride`, not by width * 4, so the padding after each row is jumped over.
  // pixel(0, y) is also the start of row y, which is how strips are handed to a writer.
  const std::uint8_t* pixel(int x, int y) const { return &bgra[y * stride + x * 4]; }
  std::uint8_t* pixel(int x, int y) { return &bgra[y * stride + x * 4]; }

  // The opaque colour a file must hold: each channel composed over white.
  std::array<std::uint8_t, 3> expected_rgb(int x, int y) const {
    const std::uint8_t* p = pixel(x, y);
    // The channels are already multiplied by alpha, so only white's share, 255 - alpha, is added:
    // 100 at alpha 128 gives 100 + 127 = 227. This needs each channel to be no larger than alpha;
    // a larger one would wrap past 255.
    const auto over_white = [&](int c) { return static_cast<std::uint8_t>(c + 255 - p[3]); };
    return {over_white(p[2]), over_white(p[1]), over_white(p[0])};
  }
};

Picture blank_picture(int width, int height) {
  // Twelve spare bytes a row: a width of 3 gives 12 + 12 = 24 bytes.
  const std::size_t stride = static_cast<std::size_t>(width) * 4 + 12;
  // Pixels and padding alike start as 0xEE, so a caller must set every pixel. The padding keeps
  // the filler, and a writer that reads it as pixels gives a wrong picture.
  return {width, height, stride, Bytes(stride * height, 0xEE)};
}

// Stores the values as they come, in B, G, R, A order. The caller has to multiply the colours by
// alpha first and keep all four within 0 to 255.
void set_pixel(Picture& picture, int x, int y, int r, int g, int b, int a) {
  std::uint8_t* p = picture.pixel(x, y);
  p[0] = static_cast<std::uint8_t>(b);
  p[1] = static_cast<std::uint8_t>(g);
  p[2] = static_cast<std::uint8_t>(r);
  p[3] = static_cast<std::uint8_t>(a);
}

// Gradients with noise, and a translucent band so composition over white is exercised.
Picture page_picture(int width, int height, int noise = 24) {
  Picture picture = blank_picture(width, height);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  // Noise can push a base colour out of range on either side; the clamp keeps it a byte value
  // before alpha is applied.
  const auto channel = [&](int base) { return std::clamp(base + jitter(random), 0, 255); };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The band is the middle third of the rows, with both bounds strict: at height 45 it is rows
      // 16 to 29. Alpha rises from 64 at the left edge and stays under 255; at width 77 the last
      // column has 64 + 76 * 191 / 77 = 252.
      const int alpha = (y * 3 > height && y * 3 < height * 2) ? 64 + (x * 191) / width : 255;
      const int r = channel(x * 255 / width), g = channel(y * 255 / height),
                b = channel(((x + y) * 7) % 256);
      // Multiplying by alpha and rounding down keeps each channel at or below alpha, which
      // expected_rgb relies on. A red of 200 at alpha 64 is stored as 50 and composes to 50 + 191
      // = 241.
      set_pixel(picture, x, y, r * alpha / 255, g * alpha / 255, b * alpha / 255, alpha);
    }
  return picture;
}

// Writes `picture` in uneven strips (1 row, then 20, then the rest), as capture code may.
void write_picture(ImageType type, const std::string& path, const Picture& picture,
                   int quality = 90) {
  auto writer = open_image_writer(type, path, picture.width, picture.height, quality);
  int row = 0;
  for (int strip : {1, 20, picture.height}) {
    // The last strip asks for the full height and is cut to what is left: 45 rows go out as 1, 20
    // and 24. A picture of 9 rows goes out as 1 and 8, and the loop then stops before asking for a
    // row past the end.
    const int count = std::min(strip, picture.height - row);
    if (count <= 0) break;
    writer->write_rows(picture.pixel(0, row), picture.stride, count);
    row += count;
  }
  // Only a finished writer puts its file under the target name; one destroyed before this call
  // leaves the target as it was.
  writer->finish();
}

// A file that cannot be opened comes back as an empty vector, not as an error, so callers check
// the size before they index or compare.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, since a byte of 128 or more shifted by
  // 24 does not fit a signed int. The caller makes sure that four bytes exist at `at`.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
// Big-endian, as PNG stores its numbers; the BMP checks use the little-endian readers above.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
std::uint16_t be16(const Bytes& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }

// A fresh folder per test, removed afterwards.
class ImageWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and afterwards it holds the real folder name.
    std::string pattern = ::testing::TempDir() + "ormelin-image-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Hidden files are listed too, so a staged file left behind shows up. Directory order is
  // unspecified, hence the sort; it also puts a name with a leading dot before "page...", which
  // the abandoned-writer test uses.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_dir;
};

// ---- file-name types ----------------------------------------------------------------------------

TEST(ImageTypeForFileName, ReadsTheLastExtensionOfTheLastComponent) {
  // The refusals cover near misses: an extension on the folder only, an empty one after the dot,
  // and one followed by a space. A name that is nothing but ".png" still counts as PNG.
  const struct {
    const char* name;
    std::optional<ImageType> type;
  } cases[] = {
      {"page.jpg", ImageType::Jpeg},        {"page.JPEG", ImageType::Jpeg},
      {"page.JpG", ImageType::Jpeg},        {"/a/b/page.bmp", ImageType::Bmp},
      {"page.Png", ImageType::Png},         {"page.png.jpg", ImageType::Jpeg},
      {"page.jpg.txt", std::nullopt},       {"page.jpe", std::nullopt},
      {"page.gif", std::nullopt},           {"page", std::nullopt},
      {"shots.png/page", std::nullopt},     {"page.", std::nullopt},
      {"page.jpg ", std::nullopt},          {".png", ImageType::Png},
      {"v1.2/page.jpeg", ImageType::Jpeg},  {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(image_type_for_file_name(c.name), c.type) << '"' << c.name << '"';
}

// What each writer writes starts as a picture of its type, and of no other; text, an empty
// answer or a cut-off header does not.
TEST(StartsAsPictureOf, EachTypesSignatureAndNothingElse) {
  const std::pair<ImageType, const char*> written[] = {{ImageType::Jpeg, "w.jpg"}, {ImageType::Png, "w.png"},
                                                       {ImageType::Bmp, "w.bmp"}};
  ormelin::testing::TestFolder folder;
  for (const auto& [type, name] : written) {
    const std::string path = (folder.path() / name).string();
    auto writer = open_image_writer(type, path, 2, 2, 90, false);
    // On a little-endian machine each word lies in memory as 99 66 33 FF, which is B, G, R, A with
    // full alpha.
    const std::uint32_t row[2] = {0xFF336699, 0xFF336699};
    // The same row is written twice because the picture is two rows high, and finish() refuses a
    // wrong row count. The stride of 8 bytes has no padding.
    writer->write_rows(reinterpret_cast<const std::uint8_t*>(row), 2 * 4, 1);
    writer->write_rows(reinterpret_cast<const std::uint8_t*>(row), 2 * 4, 1);
    writer->finish();
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [other, other_name] : written)
      EXPECT_EQ(starts_as_picture_of(other, bytes), other == type) << name << " as " << other_name;
  }
  // Three of these are true beginnings cut short: two bytes of a JPEG, six of PNG's eight
  // signature bytes, and the two letters of a BMP without the rest of its header.
  for (const std::string& bytes : {std::string(), std::string("{\"error\": \"no\"}"), std::string("\xFF\xD8", 2),
                                  std::string("\x89PNG\r\n"), std::string("BM"), std::string("<html>")})
    for (const auto& [type, name] : written) EXPECT_FALSE(starts_as_picture_of(type, bytes)) << name;
}

TEST(ImageTypeToSave, ForcedTypeWinsOverTheNameAndTheRefusalNamesTheFile) {
  EXPECT_EQ(image_type_to_save("page.bmp", "png"), ImageType::Png);
  EXPECT_EQ(image_type_to_save("page.gif", "JPG"), ImageType::Jpeg);
  EXPECT_EQ(image_type_to_save("page.png", ""), ImageType::Png);
  // An unknown forced type is refused outright; it does not fall back to the name, which alone
  // would have given PNG.
  EXPECT_EQ(image_type_to_save("page.png", "gif"), std::nullopt);
  EXPECT_EQ(unsupported_image_type_text("/tmp/page.gif"),
            "Cannot save \"/tmp/page.gif\": the picture can be saved as JPEG (.jpg, .jpeg), BMP (.bmp) and PNG "
            "(.png); choose a name with one of these extensions.");
}

// ---- JPEG ---------------------------------------------------------------------------------------

// The marker segments of a JPEG file, with entropy-coded data skipped. `restarts` counts RSTn
// markers found inside scans.
struct JpegSegment {
  std::uint8_t marker;
  Bytes payload;
};
struct JpegLayout {
  std::vector<JpegSegment> segments;
  int restarts = 0;

  // The pointers lead into `segments`, so they hold only while this layout lives and its vector is
  // not changed.
  std::vector<const JpegSegment*> all(std::uint8_t marker) const {
    std::vector<const JpegSegment*> found;
    for (const auto& s : segments)
      if (s.marker == marker) found.push_back(&s);
    return found;
  }
};

// Walks the file marker by marker from just after SOI. Problems are recorded with non-fatal
// checks, because the fatal ASSERT macros cannot be used in a function that returns a value.
JpegLayout parse_jpeg(const Bytes& file) {
  JpegLayout layout;
  EXPECT_TRUE(file.size() >= 4 && file[0] == 0xFF && file[1] == 0xD8) << "no SOI";
  std::size_t at = 2;
  while (at + 1 < file.size()) {
    if (file[at] != 0xFF) {
      ADD_FAILURE() << "no marker at " << at;
      break;
    }
    const std::uint8_t marker = file[at + 1];
    // EOI carries no length field, so it has to be handled before the length is read. It must also
    // be the very end of the file.
    if (marker == 0xD9) {  // EOI
      layout.segments.push_back({marker, {}});
      EXPECT_EQ(at + 2, file.size()) << "bytes after EOI";
      break;
    }
    // The length counts its own two bytes but not the marker's two. A JFIF header with length 16
    // therefore has 14 payload bytes, from at + 4 up to at + 18.
    const std::size_t length = be16(file, at + 2);
    layout.segments.push_back(
        {marker, Bytes(file.begin() + at + 4, file.begin() + at + 2 + length)});
    at += 2 + length;
    if (marker == 0xDA) {  // SOS: skip entropy-coded data up to the next real marker
      while (at + 1 < file.size()) {
        // Within a scan, FF 00 is a data byte of FF and not a marker. FF D0 to FF D7 are restart
        // markers, which are counted and passed over; any other marker ends the scan and goes back
        // to the outer loop.
        if (file[at] == 0xFF && file[at + 1] != 0x00) {
          if (file[at + 1] < 0xD0 || file[at + 1] > 0xD7) break;
          ++layout.restarts;
        }
        ++at;
      }
    }
  }
  return layout;
}

// The 8-bit quantisation tables of all DQT segments (each entry preceded by Pq/Tq).
std::vector<Bytes> quantisation_tables(const JpegLayout& layout) {
  std::vector<Bytes> tables;
  for (const JpegSegment* dqt : layout.all(0xDB)) {
    const Bytes& p = dqt->payload;
    // One DQT segment may hold several tables back to back, so this steps through the payload by
    // table size: 1 + 64 bytes for an 8-bit table, 1 + 128 for a 16-bit one. A wrong entry size
    // fails the check, but the walk stays in step.
    for (std::size_t at = 0; at < p.size();) {
      const bool sixteen_bit = (p[at] >> 4) != 0;
      EXPECT_FALSE(sixteen_bit) << "baseline tables have 8-bit entries";
      const std::size_t size = sixteen_bit ? 128 : 64;
      tables.emplace_back(p.begin() + at + 1, p.begin() + at + 1 + size);
      at += 1 + size;
    }
  }
  return tables;
}

// PPM has no alpha, so cjpeg is given the picture already composed over white. Its output then
// matches only if the writer composes in the same way.
void write_ppm(const std::string& path, const Picture& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const auto rgb = picture.expected_rgb(x, y);
      out.write(reinterpret_cast<const char*>(rgb.data()), 3);
    }
}

// Runs cjpeg with `options` and returns its exit status.
int run_cjpeg(std::vector<std::string> options, const std::string& ppm, const std::string& jpeg) {
  std::vector<std::string> args{ORMELIN_CJPEG};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-outfile", jpeg, ppm});
  std::vector<char*> argv;
  // argv points into the strings of `args`, so all arguments must be in place before this loop; a
  // later insertion could move them and leave the pointers dangling.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program. A failed spawn,
  // a failed wait and a death by signal all give -1, which no exit status can equal.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ImageWriterTest, JpegIsByteForByteWhatCjpegWritesWithTheFloatDct) {
  if (::access(ORMELIN_CJPEG, X_OK) != 0) GTEST_SKIP() << ORMELIN_CJPEG << " not found";
  const Picture picture = page_picture(77, 45);  // odd sides: partial MCUs on both edges
  write_ppm(path("in.ppm"), picture);
  const struct {
    int quality;  // as given to the writer
    std::vector<std::string> cjpeg;
  } cases[] = {
      {30, {"-dct", "float", "-quality", "30"}},
      {50, {"-dct", "float", "-quality", "50"}},
      {90, {"-dct", "float", "-quality", "90"}},
      {100, {"-dct", "float", "-quality", "100"}},
      // Only the low 8 bits reach libjpeg: 256 + 75 is 75.
      {256 + 75, {"-dct", "float", "-quality", "75"}},
      // Below 24 a table entry passes 255; the writer clamps to baseline, cjpeg only when asked.
      {10, {"-dct", "float", "-quality", "10", "-baseline"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    write_picture(ImageType::Jpeg, path("ours.jpg"), picture, c.quality);
    ASSERT_EQ(run_cjpeg(c.cjpeg, path("in.ppm"), path("cjpeg.jpg")), 0);
    const Bytes ours = read_bytes(path("ours.jpg"));
    // Two unreadable files would both be empty and compare equal; the size floor rules that out.
    EXPECT_GT(ours.size(), 600u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of both files.
    EXPECT_TRUE(ours == read_bytes(path("cjpeg.jpg")));
  }
}

TEST_F(ImageWriterTest, JpegKeepsLibjpegDefaultsForHeaderAndScan) {
  const Picture picture = page_picture(33, 17);
  write_picture(ImageType::Jpeg, path("page.jpg"), picture, 75);
  const JpegLayout layout = parse_jpeg(read_bytes(path("page.jpg")));

  ASSERT_FALSE(layout.segments.empty());
  const JpegSegment& app0 = layout.segments.front();
  ASSERT_EQ(app0.marker, 0xE0);
  // JFIF version 1.01 with no density unit, a 1 by 1 pixel aspect and no thumbnail.
  const Bytes jfif{'J', 'F', 'I', 'F', 0, 1, 1, /*units*/ 0, 0, 1, 0, 1, /*thumbnail*/ 0, 0};
  EXPECT_EQ(app0.payload, jfif);

  const auto sof0 = layout.all(0xC0);
  ASSERT_EQ(sof0.size(), 1u) << "one baseline frame";
  // Eight bits a sample, then height 17 before width 33, then three components as id, sampling and
  // table. Luminance is sampled 2x2 against 1x1 for both colour components, so colour has half the
  // resolution each way; luminance uses table 0, colour table 1.
  const Bytes frame{8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_EQ(sof0[0]->payload, frame);
  // Extended, progressive and arithmetic-coded frames: none may appear beside the baseline one.
  for (std::uint8_t other_sof : {0xC1, 0xC2, 0xC9})
    EXPECT_TRUE(layout.all(other_sof).empty()) << std::hex << int(other_sof);

  EXPECT_TRUE(layout.all(0xDD).empty()) << "no DRI";
  EXPECT_EQ(layout.restarts, 0);
  const auto sos = layout.all(0xDA);
  ASSERT_EQ(sos.size(), 1u) << "one interleaved scan";
  // All three components share the scan: the first with Huffman tables 0, the other two with
  // tables 1. The closing 0, 63, 0 covers all coefficients at full precision, as a baseline scan
  // must.
  const Bytes scan{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  EXPECT_EQ(sos[0]->payload, scan);
  // The standard tables (not optimised ones), told apart by their code-length counts.
  const std::vector<Bytes> standard_huffman_heads = {
      {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},          // DC luminance
      {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},       // AC luminance
      {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},          // DC chrominance
      {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};      // AC chrominance
  std::vector<Bytes> huffman_heads;
  // Each head is the class and id byte followed by the 16 counts of codes by length. The
  // comparison also fixes the order and expects one table to a DHT segment.
  for (const JpegSegment* dht : layout.all(0xC4))
    huffman_heads.emplace_back(dht->payload.begin(), dht->payload.begin() + 17);
  EXPECT_EQ(huffman_heads, standard_huffman_heads);
  EXPECT_EQ(quantisation_tables(layout).size(), 2u);
  EXPECT_EQ(layout.segments.back().marker, 0xD9);
}

TEST_F(ImageWriterTest, JpegAtQuality100QuantisesByOne) {
  write_picture(ImageType::Jpeg, path("page.jpg"), page_picture(20, 20), 100);
  const auto tables = quantisation_tables(parse_jpeg(read_bytes(path("page.jpg"))));
  ASSERT_EQ(tables.size(), 2u);
  // One is the smallest divisor a table can hold, so at quality 100 coefficients are only rounded
  // to whole numbers.
  for (const Bytes& table : tables) EXPECT_EQ(table, Bytes(64, 1));
}

TEST_F(ImageWriterTest, JpegRefusesSidesOver65500BeforeCreatingAnyFile) {
  for (auto [width, height] : {std::pair{65501, 10}, std::pair{10, 65501}}) {
    try {
      open_image_writer(ImageType::Jpeg, path("big.jpg"), width, height, 90);
      ADD_FAILURE() << width << " x " << height << " accepted";
    } catch (const ImageWriteError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(path("big.jpg")), std::string::npos) << text;
      EXPECT_NE(text.find("too large for JPEG"), std::string::npos) << text;
      EXPECT_NE(text.find("65,500"), std::string::npos) << text;
      EXPECT_NE(text.find("PNG or BMP"), std::string::npos) << text;
    }
    // Checked after the refusal, so a staged or empty file created before the size check would
    // show.
    EXPECT_TRUE(entries().empty());
  }
  // The limit itself is fine.
  EXPECT_NO_THROW(
      open_image_writer(ImageType::Jpeg, path("edge.jpg"), kJpegMaxDimension, 1, 90));
}

// ---- BMP ----------------------------------------------------------------------------------------

TEST_F(ImageWriterTest, BmpHasTheHeadersAndStoresRowsBottomUpOverWhite) {
  Picture picture = blank_picture(3, 4);
  // Red follows the column and green the row, so no two pixels start out alike and a swapped or
  // shifted one is noticed.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) set_pixel(picture, x, y, 10 * x, 50 * y, 7, 255);
  set_pixel(picture, 1, 0, 0, 0, 0, 0);        // transparent: white
  set_pixel(picture, 2, 0, 100, 50, 0, 128);   // half-covered: 100+127, 50+127, 0+127
  const std::string file = path("page.bmp");
  write_picture(ImageType::Bmp, file, picture);
  const Bytes bmp = read_bytes(file);

  // Three pixels of 4 bytes by 4 rows make 48 bytes, and 102 with the headers. Rows of 32-bit
  // pixels are already multiples of four bytes, so BMP adds no padding.
  const std::size_t image_size = 3 * 4 * 4;
  ASSERT_EQ(bmp.size(), 54 + image_size);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), 54 + image_size) << "file size";
  EXPECT_EQ(le32(bmp, 6), 0u) << "reserved";
  EXPECT_EQ(le32(bmp, 10), 54u) << "pixel offset";
  EXPECT_EQ(le32(bmp, 14), 40u) << "info header size";
  EXPECT_EQ(le32(bmp, 18), 3u) << "width";
  EXPECT_EQ(le32(bmp, 22), 4u) << "positive height: bottom-up";
  EXPECT_EQ(le16(bmp, 26), 1u) << "planes";
  EXPECT_EQ(le16(bmp, 28), 32u) << "bits per pixel";
  EXPECT_EQ(le32(bmp, 30), 0u) << "BI_RGB";
  EXPECT_EQ(le32(bmp, 34), image_size);
  for (std::size_t field = 38; field < 54; field += 4)
    EXPECT_EQ(le32(bmp, field), 0u) << "resolution / colour counts at " << field;

  const auto stored = [&](int x, int y) {  // picture coordinates, top row 0
    // The rows are upside down in the file: picture row 3 starts at byte 54 and row 0 at 54 + 9 *
    // 4 = 90. The top right pixel, (2, 0), is therefore the last four bytes, from 98 on.
    const std::size_t at = 54 + static_cast<std::size_t>((4 - 1 - y) * 3 + x) * 4;
    return Bytes(bmp.begin() + at, bmp.begin() + at + 4);
  };
  EXPECT_EQ(stored(0, 3), (Bytes{7, 150, 0, 0})) << "bottom row first in the file";
  EXPECT_EQ(stored(2, 2), (Bytes{7, 100, 20, 0}));
  EXPECT_EQ(stored(0, 0), (Bytes{7, 0, 0, 0}));
  EXPECT_EQ(stored(1, 0), (Bytes{255, 255, 255, 0}));
  EXPECT_EQ(stored(2, 0), (Bytes{127, 177, 227, 0}));
  EXPECT_EQ(Bytes(bmp.end() - 4, bmp.end()), (Bytes{127, 177, 227, 0})) << "top row last";
}

TEST_F(ImageWriterTest, BmpHoldsEveryPixelOfAPictureWrittenInLargeStrips) {
  // The last strip (979 rows of 4,400 bytes) is more than the writer converts at once.
  const Picture picture = page_picture(1100, 1000);
  write_picture(ImageType::Bmp, path("page.bmp"), picture);
  const Bytes bmp = read_bytes(path("page.bmp"));
  ASSERT_EQ(bmp.size(), 54u + 1100 * 1000 * 4);
  // Wrong pixels are counted and checked once, since a check for each could print over a million
  // failures.
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const auto rgb = picture.expected_rgb(x, y);
      const std::size_t at = 54 + (static_cast<std::size_t>(picture.height - 1 - y) * 1100 + x) * 4;
      const std::uint8_t bgrx[4] = {rgb[2], rgb[1], rgb[0], 0};
      wrong += !std::equal(bgrx, bgrx + 4, bmp.begin() + at);
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ImageWriterTest, BmpRefusesFilesPast4GBBeforeCreatingAnyFile) {
  // 54 + 4 * 32768 * 32768 bytes does not fit the 32-bit size field.
  try {
    // The pixels alone take 4 * 2^30 = 4,294,967,296 bytes, one more than a 32-bit field can hold,
    // even before the headers.
    open_image_writer(ImageType::Bmp, path("big.bmp"), 32768, 32768, 90);
    ADD_FAILURE() << "accepted";
  } catch (const ImageWriteError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(path("big.bmp")), std::string::npos) << text;
    EXPECT_NE(text.find("PNG"), std::string::npos) << text;
  }
  EXPECT_TRUE(entries().empty());
  // 54 + 4 * 16383 * 65536 still fits (opened and dropped: only a header is written).
  EXPECT_NO_THROW(open_image_writer(ImageType::Bmp, path("edge.bmp"), 16383, 65536, 90));
  EXPECT_TRUE(entries().empty());
}

// ---- PNG ----------------------------------------------------------------------------------------

TEST_F(ImageWriterTest, PngIsEightBitRgbAndDecodesToTheComposedPixels) {
  const Picture picture = page_picture(41, 29);
  write_picture(ImageType::Png, path("page.png"), picture);
  const Bytes png = read_bytes(path("page.png"));

  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of data
  // and 4 of checksum. The fixed offsets below rely on this check.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(png, 16), 41u);
  EXPECT_EQ(be32(png, 20), 29u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type RGB";
  EXPECT_EQ(png[28], 0) << "not interlaced";

  png_image image{};
  // libpng's simplified reader needs the version set before it begins, and the output format set
  // after that but before the buffer size is worked out from it.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  image.format = PNG_FORMAT_RGB;
  Bytes decoded(PNG_IMAGE_SIZE(image));
  // No background is needed because the file has no alpha, and a row stride of 0 means rows packed
  // without gaps, as the index below assumes.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const auto rgb = picture.expected_rgb(x, y);
      wrong += !std::equal(rgb.begin(), rgb.end(), decoded.begin() + (y * picture.width + x) * 3);
    }
  EXPECT_EQ(wrong, 0);
}

// ---- the staged file: errors, abandoned and replaced files --------------------------------------

const ImageType kAllTypes[] = {ImageType::Jpeg, ImageType::Bmp, ImageType::Png};
const char* extension(ImageType type) {
  return type == ImageType::Jpeg ? ".jpg" : type == ImageType::Bmp ? ".bmp" : ".png";
}

TEST_F(ImageWriterTest, UnwritableFolderIsReportedWithTheFileNameAndLeavesNothing) {
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  ASSERT_EQ(::mkdir(path("locked").c_str(), 0500), 0);
  std::ofstream(path("plain")) << "a file, not a folder";
  struct Case {
    std::string file;
    std::string reason;
  };
  std::vector<Case> cases = {{path("missing/page"), std::strerror(ENOENT)},
                             {path("plain/page"), std::strerror(ENOTDIR)}};
  if (::geteuid() != 0)  // root writes anywhere
    cases.push_back({path("locked/page"), std::strerror(EACCES)});
  for (const Case& c : cases)
    for (ImageType type : kAllTypes) {
      const std::string file = c.file + extension(type);
      try {
        open_image_writer(type, file, 8, 8, 90);
        ADD_FAILURE() << file << " opened";
      } catch (const ImageWriteError& error) {
        // The whole message is compared, so it must name the requested file, not a staged one, and
        // end with the system's own text for the error.
        EXPECT_EQ(std::string(error.what()), "Cannot save \"" + file + "\": " + c.reason);
      }
    }
  EXPECT_EQ(entries(), (std::vector<std::string>{"locked", "plain"}));
  EXPECT_TRUE(fs::is_empty(path("locked")));
}

TEST_F(ImageWriterTest, AbandonedWriterLeavesNoFileAndKeepsTheOldOne) {
  const Picture picture = page_picture(30, 30);
  for (ImageType type : kAllTypes) {
    const std::string name = std::string("page") + extension(type);
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the writer opens.
    std::ofstream(path(name)) << "old";
    {
      auto writer = open_image_writer(type, path(name), picture.width, picture.height, 90);
      writer->write_rows(picture.pixel(0, 0), picture.stride, 10);
      // The file being written has no name yet (killed now, nothing would be left); where
      // the file system cannot do that, a hidden one beside the target.
      const auto names = entries();
      ASSERT_LE(names.size(), 2u);
      if (names.size() == 2)
        EXPECT_EQ(names[0].rfind("." + name + ".", 0), 0u) << "hidden, beside the target: " << names[0];
      EXPECT_EQ(names.back(), name);
      EXPECT_EQ(read_bytes(path(name)), (Bytes{'o', 'l', 'd'}));
    }
    // The writer went out of scope with 10 of its 30 rows written and no finish(), so its
    // destructor has already run when the folder is listed.
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_EQ(read_bytes(path(name)), (Bytes{'o', 'l', 'd'}));
    fs::remove(path(name));
  }
}

// A new file gets its permissions from the umask; a file written over keeps its own.
TEST_F(ImageWriterTest, FinishedFileReplacesTheOldOneAndKeepsItsPermissions) {
  const Picture picture = page_picture(12, 9);
  // With this umask a new file asked for as 0666 becomes 0640, which differs from the 0600 given
  // to the existing file, so the two cases cannot be confused. The umask belongs to the whole
  // process and is put back at the end.
  const mode_t old_umask = ::umask(027);
  for (ImageType type : kAllTypes) {
    const std::string name = std::string("page") + extension(type);
    for (const bool existed : {false, true}) {
      if (existed) {
        std::ofstream(path(name)) << "old";
        ::chmod(path(name).c_str(), 0600);
      }
      write_picture(type, path(name), picture);
      EXPECT_EQ(entries(), std::vector<std::string>{name});
      // More than a bare BMP header, and far more than the three bytes of "old".
      EXPECT_GT(read_bytes(path(name)).size(), 54u);
      struct stat info {};
      ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, existed ? 0600u : 0640u) << name;
      fs::remove(path(name));
    }
  }
  ::umask(old_umask);
}

TEST_F(ImageWriterTest, WriteFailureIsReportedAndLeavesOnlyTheOldFile) {
  // A file size limit makes writes fail with EFBIG, the way a full disk fails with ENOSPC.
  // Noise keeps every format large. The big picture fails while rows are written; the small
  // one still fits the 1 MB stdio buffer, so it fails only when the file is flushed.
  const struct {
    Picture picture;
    rlim_t limit;
  } cases[] = {{page_picture(800, 600, 255), 256 * 1024},
               {page_picture(200, 150, 255), 32 * 1024}};
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ kills the process when a write passes the limit; ignored, it lets the write
  // fail with EFBIG, which the writer can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases)
    for (ImageType type : kAllTypes) {
      const std::string name = std::string("page") + extension(type);
      std::ofstream(path(name)) << "old";
      // Only the soft limit is lowered. The hard one stays, so the old limit can be restored
      // without privileges after each attempt.
      rlimit small = old_limit;
      small.rlim_cur = c.limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      try {
        write_picture(type, path(name), c.picture, 100);
        ADD_FAILURE() << name << " written past " << c.limit << " bytes";
      } catch (const ImageWriteError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot save \"" + path(name) + "\": " + std::strerror(EFBIG));
      }
      ::setrlimit(RLIMIT_FSIZE, &old_limit);
      EXPECT_EQ(entries(), std::vector<std::string>{name});
      EXPECT_EQ(read_bytes(path(name)), (Bytes{'o', 'l', 'd'}));
      fs::remove(path(name));
    }
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(ImageWriterTest, WrongRowCountsAreErrorsAndLeaveNoFile) {
  const Picture picture = page_picture(10, 10);
  for (ImageType type : kAllTypes) {
    const std::string file = path(std::string("page") + extension(type));
    auto short_writer = open_image_writer(type, file, 10, 10, 90);
    short_writer->write_rows(picture.pixel(0, 0), picture.stride, 9);
    EXPECT_THROW(short_writer->finish(), ImageWriteError);
    // This writer is told 9 rows and given 10, so the error comes at once from write_rows; missing
    // rows, as above, can only be noticed by finish(). The picture really has 10 rows, so the
    // extra one is valid memory.
    auto long_writer = open_image_writer(type, file, 10, 9, 90);
    EXPECT_THROW(long_writer->write_rows(picture.pixel(0, 0), picture.stride, 10),
                 ImageWriteError);
    EXPECT_THROW(long_writer->finish(), ImageWriteError) << "unusable after an error";
    // Both writers are still in scope, so the folder has to be clean before their destructors run.
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(ImageWriterTest, EmptyPictureIsRefusedBeforeCreatingAnyFile) {
  for (ImageType type : kAllTypes)
    for (auto [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 5}})
      EXPECT_THROW(open_image_writer(type, path(std::string("p") + extension(type)), width,
                                     height, 90),
                   ImageWriteError);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace ormelin

// A row is opaque only when every pixel is, wherever the one that is not lies: in the part
// read eight pixels at a time or in the few left over.
TEST(PixelRows, OneTranslucentPixelAnywhereMakesTheRowNotOpaque) {
  // The widths lie on both sides of a multiple of eight: 7 has only leftover pixels, 8 and 16 have
  // none, and 1203 is 150 groups of eight and 3 more.
  for (int width : {1, 7, 8, 9, 16, 17, 1203}) {
    // The colour bytes stay at 0x80 throughout, so a check that looked at them instead of alpha
    // would fail even on the opaque row.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4, 0x80);
    for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x) * 4 + 3] = 0xFF;
    EXPECT_TRUE(ormelin::row_is_opaque(row.data(), width)) << width;
    for (int x = 0; x < width; ++x) {
      // 0xFE is one short of opaque and still has its top bit set, so a test of that bit alone
      // would not pass.
      row[static_cast<std::size_t>(x) * 4 + 3] = 0xFE;
      EXPECT_FALSE(ormelin::row_is_opaque(row.data(), width)) << width << " at " << x;
      // Put back before the next step, so that exactly one pixel is translucent each time and its
      // position alone is tested.
      row[static_cast<std::size_t>(x) * 4 + 3] = 0xFF;
    }
  }
}
