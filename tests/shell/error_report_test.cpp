/*
 * Follows a failure from the exception to the report server and checks when the options file is
 * deleted on the way. The hook describes the exception, appends the text to log.txt and reports
 * it; send_e_mess() posts the message and the log as a form over HTTPS. Program values and report
 * endpoint are process-wide, so the fixture points them at temporary folders and a local server
 * and puts them back after each test. The options file goes only when deletion was asked for and
 * the server accepted the report.
 */
#include "shell/error_report.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include "core/errors.h"
#include "shell/program_values.h"
#include "support/https_test_server.h"
#include "support/test_support.h"

using namespace kadrello;
using namespace kadrello::shell;
using test::dataFile;

// A space becomes "+"; letters, digits and "-", "_", ".", "~" stay as they are; anything else is
// written as the percent codes of its UTF-8 bytes, so 手 becomes %E6%89%8B. Both fields are present
// even when empty, and a line break stays a single %0A.
TEST(ReportForm, EncodesLikeAnHtmlForm)
{
    struct Case { std::string error, log, body; };
    const Case cases[] = {
        {"a b", "", "error=a+b&log="},
        {"A-z_0.9~", "x", "error=A-z_0.9~&log=x"},
        {"&=+%/", "\n", "error=%26%3D%2B%25%2F&log=%0A"},
        {"手動設定読み込みエラー", "",
         "error=%E6%89%8B%E5%8B%95%E8%A8%AD%E5%AE%9A%E8%AA%AD%E3%81%BF%E8%BE%BC%E3%81%BF%E3%82%A8%E3%83%A9%E3%83%BC&log="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeReportForm(c.error, c.log), c.body);
}

TEST(ExceptionDescription, ListsTheChainEarliestFirstWithTypeMessageAndStack)
{
    std::exception_ptr caught;
    try {
        try {
            throw ValueError("first failure");
        } catch (...) {
            // Thrown inside the handler, so the ValueError is still current and gets stored within
            // the new exception.
            std::throw_with_nested(std::runtime_error("second failure"));
        }
    } catch (...) {
        // The pointer keeps the whole chain alive after the handlers have ended.
        caught = std::current_exception();
    }
    const std::string text = describeException(caught);
    const auto first = text.find("kadrello::ValueError: first failure");
    const auto second = text.find("second failure");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    // The outer exception is the later failure, so the description has to reach the innermost one
    // before it prints anything.
    EXPECT_LT(first, second);
    EXPECT_NE(text.find("Call stack"), std::string::npos) << text;
}

// Each test works in its own settings and temporary folders and talks to a local HTTPS server.
class ErrorReport : public testing::Test {
protected:
    // Copies the global values before changing them, then writes a known log and an options file
    // whose survival the tests can check.
    void SetUp() override
    {
        saved_ = programValues();
        programValues().tmpPath = tmp_.path();
        programValues().settingPath = settings_.path();
        savedEndpoint_ = reportEndpoint();
        test::writeFile(tmp_ / "log.txt", "MY VERSION: 2.7.3\nログ\n");
        test::writeFile(settings_ / ".setting", "{}");
    }
    void TearDown() override
    {
        programValues() = saved_;
        reportEndpoint() = savedEndpoint_;
    }
    // Replaces the whole endpoint, including the timeout, so a test that wants a different value
    // has to set it after this call.
    void reportTo(const test::HttpsTestServer& server, bool trustTestAuthority = true)
    {
        ReportEndpoint& endpoint = reportEndpoint();
        endpoint.url = QUrl(QString("https://127.0.0.1:%1/error_report_mac.php").arg(server.port()));
        // Cleared first, so that a certificate added by an earlier call in the same test does not
        // remain when trustTestAuthority is false.
        endpoint.extraTrustedCertificates.clear();
        if (trustTestAuthority)
            endpoint.extraTrustedCertificates = QSslCertificate::fromPath(
                QString::fromStdString(dataFile("shell/tls/ca.pem").string()));
        endpoint.timeout = std::chrono::milliseconds(3000);
    }
    bool settingExists() const { return std::filesystem::exists(settings_ / ".setting"); }

    test::TempDir tmp_, settings_;
    ProgramValues saved_;
    ReportEndpoint savedEndpoint_;
};

TEST_F(ErrorReport, PostsTheFormAndDeletesTheOptionsOnlyWhenAcceptedAndAsked)
{
    test::HttpsTestServer server(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 200);
    reportTo(server);

    // Accepted by the server but without a request to delete, so the options stay.
    send_e_mess("手動設定読み込みエラー", false);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.lastRequest().method, "POST");
    EXPECT_EQ(server.lastRequest().path, "/error_report_mac.php");
    EXPECT_EQ(server.lastRequest().contentType, "application/x-www-form-urlencoded");
    // The log is sent whole, with its line breaks and Japanese text, in the same encoding as the
    // message.
    EXPECT_EQ(server.lastRequest().body.toStdString(),
              encodeReportForm("手動設定読み込みエラー", "MY VERSION: 2.7.3\nログ\n"));
    EXPECT_TRUE(settingExists());

    send_e_mess("boom", true);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(settingExists());

    send_e_mess("again, with .setting already gone", true);  // returns normally
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(ErrorReport, KeepsTheOptionsWhenTheServerRefusesOrCannotBeReached)
{
    // The status 500 means the report arrived but was not accepted: the request is counted, yet
    // the options are kept despite the request to delete them.
    test::HttpsTestServer failing(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 500);
    reportTo(failing);
    send_e_mess("boom", true);
    EXPECT_EQ(failing.requestCount(), 1);
    EXPECT_TRUE(settingExists());

    // Port 0 lets the system pick a free port. The probe is closed when the lambda returns, so
    // nothing listens there and the connection fails.
    const quint16 closedPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    reportEndpoint().url = QUrl(QString("https://127.0.0.1:%1/error_report_mac.php").arg(closedPort));
    send_e_mess("boom", true);
    EXPECT_TRUE(settingExists());
}

TEST_F(ErrorReport, RefusesAServerWhoseCertificateIsNotTrusted)
{
    test::HttpsTestServer impostor(dataFile("shell/tls/untrusted.pem"), dataFile("shell/tls/untrusted.key"), 200);
    reportTo(impostor);
    send_e_mess("secret log", true);
    // The connection ends during the TLS handshake, before the form is sent, so the log does not
    // reach this server.
    EXPECT_EQ(impostor.requestCount(), 0);
    EXPECT_TRUE(settingExists());

    // Trusting nothing but the system store also refuses the test authority's own server.
    test::HttpsTestServer server(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 200);
    reportTo(server, false);
    send_e_mess("secret log", true);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(settingExists());
}

TEST_F(ErrorReport, GivesUpOnASilentServerWithinTheTimeout)
{
    test::HttpsTestServer silent(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 200);
    // The request is received but never answered, so the count becomes 1 and only the timeout ends
    // the wait.
    silent.setSilent(true);
    reportTo(silent);
    // Set after reportTo(), which would put it back to 3000 ms.
    reportEndpoint().timeout = std::chrono::milliseconds(300);
    send_e_mess("boom", true);
    EXPECT_EQ(silent.requestCount(), 1);
    EXPECT_TRUE(settingExists());
}

TEST_F(ErrorReport, SendsAnEmptyOrDamagedLogAsText)
{
    test::HttpsTestServer server(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 200);
    reportTo(server);
    // A missing log must not prevent the report; the field is sent empty.
    std::filesystem::remove(tmp_ / "log.txt");
    send_e_mess("x");
    EXPECT_EQ(server.lastRequest().body, "error=x&log=");

    // Four bytes: "ok" and the first two of a three-byte character. The check looks only at the
    // start of the body, so it does not depend on how many replacement characters the cut
    // produces.
    test::writeFile(tmp_ / "log.txt", std::string("ok\xE3\x81", 4));  // cut inside a character
    send_e_mess("x");
    // Sent as valid UTF-8: the cut sequence becomes replacement characters.
    EXPECT_TRUE(server.lastRequest().body.startsWith("error=x&log=ok%EF%BF%BD")) << server.lastRequest().body.data();
}

TEST_F(ErrorReport, AnEmptyAddressTurnsReportingOff)
{
    // With no address nothing is sent, so nothing is accepted either, and the options stay
    // although deletion is asked for.
    reportEndpoint().url = QUrl();
    send_e_mess("boom", true);
    EXPECT_TRUE(settingExists());
}

TEST_F(ErrorReport, TheHookAppendsTheDescriptionToTheLogAndReports)
{
    test::HttpsTestServer server(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 200);
    reportTo(server);
    // The hook asks for deletion itself, so a single accepted report removes the options file.
    myexcepthook(std::make_exception_ptr(ValueError("broken table")));
    const std::string log = test::readFile(tmp_ / "log.txt");
    EXPECT_NE(log.find("kadrello::ValueError: broken table"), std::string::npos) << log;
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_NE(server.lastRequest().body.indexOf("broken+table"), -1);
    EXPECT_FALSE(settingExists());
}

TEST_F(ErrorReport, WithoutItsOwnLogTheHookTouchesNoOtherLog)
{
    test::HttpsTestServer server(dataFile("shell/tls/server.pem"), dataFile("shell/tls/server.key"), 200);
    reportTo(server);
    // The program runs without a log when no private temporary folder could be made; a "log.txt" in
    // the working directory belongs to someone else.
    test::TempDir workingFolder;
    const std::string foreign = "someone else's notes\n";
    test::writeFile(workingFolder / "log.txt", foreign);
    // The working directory belongs to the whole process. It is restored right after the hook,
    // before any assertion can leave the test early.
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(workingFolder.path());
    // Joined to an empty path, "log.txt" would be a relative name and lead to the file in the
    // working directory, so the hook has to check for the empty path.
    programValues().tmpPath.clear();
    myexcepthook(std::make_exception_ptr(ValueError("broken table")));
    std::filesystem::current_path(previousFolder);

    EXPECT_EQ(test::readFile(workingFolder / "log.txt"), foreign);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.lastRequest().body.indexOf("someone"), -1) << server.lastRequest().body.data();
    // The report still goes out with its message, only with nothing in the log field.
    EXPECT_TRUE(server.lastRequest().body.endsWith("&log=")) << server.lastRequest().body.data();
}
