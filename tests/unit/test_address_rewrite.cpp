#include "rules/address_rewrite.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(AddressRewrite, AddressesOfTheArchiveLeadIntoIt) {
  const std::unordered_map<std::string, std::string> inside{
      {"http://a.example/img.png", "ormelin-archive://a.example/img.png"},
      {"https://a.example/s.css", "ormelin-archive://a.example/s.css"},
      {"http://a.example/", "ormelin-archive://a.example/"},
  };
  const struct {
    std::string text, rewritten;
  } cases[] = {
      {"<img src=\"http://a.example/img.png\">", "<img src=\"ormelin-archive://a.example/img.png\">"},
      {"<img src='http://a.example/img.png'>", "<img src='ormelin-archive://a.example/img.png'>"},
      {"p { background: url(https://a.example/s.css) }", "p { background: url(ormelin-archive://a.example/s.css) }"},
      {"srcset=\"http://a.example/img.png 2x\"", "srcset=\"ormelin-archive://a.example/img.png 2x\""},
      {"<a href=\"http://a.example/#top\">", "<a href=\"ormelin-archive://a.example/#top\">"},
      // Another address, though it begins like one of the archive's, is left alone.
      {"<img src=\"http://a.example/img.png?v=2\">", "<img src=\"http://a.example/img.png?v=2\">"},
      {"<a href=\"http://a.example/other\">", "<a href=\"http://a.example/other\">"},
      {"httpx http https: http://a.example/img.png", "httpx http https: ormelin-archive://a.example/img.png"},
      {"", ""},
      {"http://a.example/img.png", "ormelin-archive://a.example/img.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_addresses(c.text, inside), c.rewritten) << c.text;
  EXPECT_EQ(rewrite_addresses("http://a.example/img.png", {}), "http://a.example/img.png");
}

// Thousands of parts and a text full of addresses: every address looked up once.
TEST(AddressRewrite, ManyPartsAndManyAddressesInOnePass) {
  std::unordered_map<std::string, std::string> inside;
  for (int i = 0; i < 10000; ++i) inside["http://a.example/" + std::to_string(i)] = "x:" + std::to_string(i);
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "\"http://a.example/" + std::to_string(i % 20000) + "\" ";
  const std::string out = rewrite_addresses(text, inside);
  EXPECT_EQ(out.substr(0, 12), "\"x:0\" \"x:1\" ");
  EXPECT_NE(out.find("\"http://a.example/10000\""), std::string::npos);
}

}  // namespace ormelin
