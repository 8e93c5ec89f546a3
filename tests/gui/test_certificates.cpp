// A site whose certificate cannot be trusted: our page says why, "Go back" and "Accept the
// risk and continue" work, and the page's properties list the certificate and its errors.
// The certificate is made for each test with openssl, self-signed for another name.
#include "tests/gui/main_form_fixture.h"

#include "tests/support/test_folder.h"

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

class CertificateTest : public MainFormTest {
protected:
  void SetUp() override {
    const int made = ormelin::testing::run_command(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=ormelin-test.example/O=Ormelin Tests", "-keyout", m_folder.file("key.pem"), "-out",
         m_folder.file("cert.pem")});
    ASSERT_EQ(made, 0) << "openssl could not make a certificate";
    m_secure = std::make_unique<ormelin::testing::TestServer>(m_folder.file("cert.pem"), m_folder.file("key.pem"));
    m_secure->add("/secret", {200, "text/html", "<title>Secret</title><p>the secret text"});
    m_server.add("/plain", {200, "text/html", "<title>Plain</title><p>plain"});
    MainFormTest::SetUp();
  }

  std::string page_text() { return evaluate("return document.body.innerText;"); }

  // Opens `url` and waits for our page about its certificate, loaded once the refused load
  // has ended.
  void open_refused(const std::string& url) {
    open(url);
    ASSERT_TRUE(pump_until([&] {
      return m_access->browser().location_name() == "Certificate not trusted" && !m_access->browser().is_loading();
    }, 10000)) << "shown: \"" << m_access->browser().location_name() << "\" " << page_text();
  }

  void choose(const char* id) {
    const int before = m_completed;
    evaluate(std::string("document.getElementById('") + id + "').click(); return null;");
    ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
    ormelin::testing::pump_for(50);
  }

  ormelin::testing::TestFolder m_folder;
  std::unique_ptr<ormelin::testing::TestServer> m_secure;
};

// A second visit after a refusal is refused again, and a link elsewhere cannot answer the
// page's question.
TEST_F(CertificateTest, ASecondVisitAfterARefusalIsRefusedAgain) {
  const std::string secret = m_secure->url("/secret");
  open_refused(secret);
  m_server.add("/trick", {200, "text/html",
                          "<a id=accept href='ormelin-certificate://0000/accept'>x</a><a id=next href=/plain>y</a>"});
  open(m_server.url("/trick"));
  // The witness: a navigation asked for after the trick is decided after it, so once /plain
  // has loaded, the trick has been heard (and refused).
  const int before = m_completed;
  evaluate("document.getElementById('accept').click(); document.getElementById('next').click(); return null;");
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
  ASSERT_EQ(m_access->browser().location_url(), m_server.url("/plain"));
  open_refused(secret);
  EXPECT_EQ(page_text().find("the secret text"), std::string::npos);
  EXPECT_EQ(m_secure->requests("/secret"), 0);
}

TEST_F(CertificateTest, OurPageSaysWhyAndGoBackOrAcceptLeadOn) {
  open(m_server.url("/plain"));
  const std::string secret = m_secure->url("/secret");
  open_refused(secret);
  EXPECT_EQ(m_access->browser().location_url(), secret);
  const std::string text = page_text();
  for (const char* expected : {"127.0.0.1", "The certificate's issuer is not known",
                               "The certificate does not belong to this site's address", "CN=ormelin-test.example",
                               "Go back", "Accept the risk and continue"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from:\n" << text;
  EXPECT_EQ(m_secure->requests("/secret"), 0);  // nothing was sent over the refused connection

  // Properites on our page: the certificate and its errors.
  std::optional<WebBrowser::PageProperties> properties;
  m_access->browser().page_properties([&](const WebBrowser::PageProperties& p) { properties = p; });
  ASSERT_TRUE(pump_until([&] { return properties.has_value(); }, 5000));
  EXPECT_TRUE(properties->secure_connection);
  EXPECT_NE(properties->certificate_subject.find("ormelin-test.example"), std::string::npos);
  EXPECT_NE(properties->certificate_issuer.find("ormelin-test.example"), std::string::npos);
  EXPECT_FALSE(properties->valid_until.empty());
  EXPECT_EQ(properties->tls_errors.size(), 2u);

  choose("back");
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/plain"));
  EXPECT_EQ(m_secure->requests("/secret"), 0);

  // Refused again on the next visit; accepted, the page itself.
  open_refused(secret);
  choose("accept");
  EXPECT_EQ(m_access->browser().location_url(), secret);
  EXPECT_EQ(m_access->browser().location_name(), "Secret");
  EXPECT_EQ(m_secure->requests("/secret"), 1);
}

}  // namespace ormelin::testing_support
