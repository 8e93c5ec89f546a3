#include "tests/gui/main_form_fixture.h"

namespace ormelin::testing_support {

// Help > Home Page shows the maker's page, with the version of this build.
TEST_F(MainFormTest, HomePageShowsTheVersionOfTheBuild) {
  activate("home-page");
  wait_loaded();
  EXPECT_EQ(m_access->browser().location_url(), WebBrowser::maker_page_url());
  const std::string text = evaluate("return document.body.innerText;");
  EXPECT_NE(text.find("Version " ORMELIN_VERSION " "), std::string::npos) << text;
}

}  // namespace ormelin::testing_support
