// A failure thrown from a handler while the window's event loop runs: the loop ends, and the operator
// is told in the error box, the log keeps the description and the report goes out, before the exit
// handler saves. The handler here is a queued call, the way the window's clock runs the preview's and
// the rebuild's callbacks.
#include <QTimer>
#include <QtTest>

#include <stdexcept>

#include "core/errors.h"
#include "shell/application.h"
#include "shell/error_report.h"
#include "shell/exit_handler.h"
#include "shell/program_values.h"
#include "shell/support/https_test_server.h"
#include "support/test_support.h"

using namespace kadrello;
using namespace kadrello::shell;

class EventLoopFailureTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        saved_ = programValues();
        savedEndpoint_ = reportEndpoint();
        tmp_ = std::make_unique<test::TempDir>();
        settings_ = std::make_unique<test::TempDir>();
        programValues().tmpPath = tmp_->path();
        programValues().settingPath = settings_->path();
        test::writeFile(tmp_->path() / "log.txt", "MY VERSION: 2.7.3\n");
        test::writeFile(settings_->path() / ".setting", "{}");
    }
    void cleanup()
    {
        setLoopFailureBox({});
        programValues() = saved_;
        reportEndpoint() = savedEndpoint_;
    }

    void aThrowingHandlerReachesTheBoxTheLogAndTheReport()
    {
        test::HttpsTestServer server(test::dataFile("shell/tls/server.pem"), test::dataFile("shell/tls/server.key"),
                                     200);
        ReportEndpoint& endpoint = reportEndpoint();
        endpoint.url = QUrl(QString("https://127.0.0.1:%1/error_report_mac.php").arg(server.port()));
        endpoint.extraTrustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(test::dataFile("shell/tls/ca.pem").string()));
        endpoint.timeout = std::chrono::milliseconds(3000);

        std::vector<std::string> boxes;
        int savesAtBox = -1, saves = 0;
        registerExitHandler([&] { ++saves; });
        setLoopFailureBox([&](const std::string& message) {
            boxes.push_back(message);
            savesAtBox = saves;
        });

        auto* application = static_cast<KadrelloApplication*>(QCoreApplication::instance());
        const auto throwing = [] { throw ValueError("a slot of 1e9 mm has no pixel size"); };
        QMetaObject::invokeMethod(application, throwing, Qt::QueuedConnection);
        QTimer::singleShot(5000, application, [application] { application->exit(0); });  // the failure never came
        QCOMPARE(application->exec(), 1);
        QVERIFY(application->uncaughtFailure());

        QCOMPARE(endAfterLoopFailure(application->uncaughtFailure()), 1);
        QCOMPARE(boxes.size(), std::size_t{1});
        QVERIFY(boxes[0].starts_with("予期しないエラーが発生しました。"));
        QVERIFY(boxes[0].find("a slot of 1e9 mm has no pixel size") != std::string::npos);
        QCOMPARE(savesAtBox, 0);  // the box comes before the options are saved
        QCOMPARE(saves, 1);
        const std::string log = test::readFile(tmp_->path() / "log.txt");
        QVERIFY2(log.find("kadrello::ValueError: a slot of 1e9 mm has no pixel size") != std::string::npos, log.c_str());
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(server.lastRequest().body.indexOf("a+slot+of+1e9") != -1);
    }

private:
    ProgramValues saved_;
    ReportEndpoint savedEndpoint_;
    std::unique_ptr<test::TempDir> tmp_, settings_;
};

int main(int argc, char** argv)
{
    KadrelloApplication application(argc, argv);
    EventLoopFailureTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "event_loop_failure_qtest.moc"
