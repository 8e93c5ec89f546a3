#include "rules/address_suggestions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ormelin {

TEST(AddressSuggestions, HistoryMatchesByPrefixMostRecentFirst) {
  AddressHistory history;
  history.remember("http://127.0.0.1/a");
  history.remember("http://example.test/");
  history.remember("HTTP://127.0.0.1/b");
  history.remember("http://127.0.0.1/a");  // again: moves to the front, no repeat
  const auto found = address_suggestions(history, "http://127");
  EXPECT_EQ(found, (std::vector<std::string>{"http://127.0.0.1/a", "HTTP://127.0.0.1/b"}));
  EXPECT_TRUE(address_suggestions(history, "").empty());
}

TEST(AddressSuggestions, FileSystemForPathsAndFileAddresses) {
  const auto folder = std::filesystem::temp_directory_path() / ("ormelin-suggest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "pages");
  std::ofstream(folder / "page.html") << "x";
  std::ofstream(folder / ".hidden") << "x";
  const std::string base = folder.string() + "/";

  EXPECT_EQ(file_system_suggestions(base + "pa"),
            (std::vector<std::string>{base + "page.html", base + "pages/"}));
  EXPECT_EQ(file_system_suggestions("file://" + base + "pages"),
            (std::vector<std::string>{"file://" + base + "pages/"}));
  EXPECT_EQ(file_system_suggestions(base).size(), 2u);  // hidden entries left out
  EXPECT_EQ(file_system_suggestions(base + ".h"), (std::vector<std::string>{base + ".hidden"}));
  EXPECT_TRUE(file_system_suggestions("relative/path").empty());
  EXPECT_TRUE(file_system_suggestions("/no/such/folder/x").empty());
  std::filesystem::remove_all(folder);
}

TEST(AddressSuggestions, InlineTailKeepsWhatWasTyped) {
  const std::vector<std::string> suggestions = {"ormelin://start/", "HTTP://Example.org/a", "http://example.org/ab"};
  const struct {
    const char* typed;
    const char* tail;
  } cases[] = {
      {"ormelin://sta", "rt/"},
      {"http://example.org/", "a"},  // the first longer suggestion, matched ignoring case
      {"ormelin://start/", ""},      // nothing longer: nothing appended
      {"ftp://", ""},
      {"", "ormelin://start/"},
  };
  for (const auto& c : cases) EXPECT_EQ(completion_tail(suggestions, c.typed), c.tail) << c.typed;
}

}  // namespace ormelin
