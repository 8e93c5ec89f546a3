// Log lines never carry the user name and password an address may hold.
#include "rules/address_for_log.h"

#include <gtest/gtest.h>

namespace ormelin {
namespace {

TEST(AddressForLog, UserInfoStaysOutWhateverTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@example.org/page", "http://example.org/page"},
      {"https://secret@example.org", "https://example.org"},
      {"http://a:b@c@example.org:8080/x?y=@z#@", "http://example.org:8080/x?y=@z#@"},
      {"http://example.org/path@not-user-info", "http://example.org/path@not-user-info"},
      {"http://example.org?to=a@b", "http://example.org?to=a@b"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(address_for_log(given), shown) << given;
  EXPECT_EQ(text_for_log("the server answered 404 for http://u:p@h/x (twice: http://u:p@h/x)", "http://u:p@h/x"),
            "the server answered 404 for http://h/x (twice: http://h/x)");
}

}  // namespace
}  // namespace ormelin
