#pragma once
// Error reports to the maker: one form POST with the error text and the whole log, over HTTPS with the
// server's certificate verified. Reporting never throws and never shows anything.
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kadrello::shell {

// Where and how a report goes. An empty url means reporting is off.
struct ReportEndpoint {
    QUrl url;
    QList<QSslCertificate> extraTrustedCertificates;  // besides the system trust store (tests only)
    std::chrono::milliseconds timeout{20000};          // bound on the whole exchange
};

// The endpoint of this process: the build setting, overridden by KADRELLO_REPORT_URL when set.
ReportEndpoint& reportEndpoint();

// "error=<text>&log=<text>" in application/x-www-form-urlencoded form: letters, digits and "_.-~"
// stay, a blank becomes "+", every other UTF-8 byte becomes %XX with upper-case digits.
std::string encodeReportForm(std::string_view error, std::string_view log);

// POSTs the body; true when the server answered 200-299. Never throws.
bool postReport(const ReportEndpoint& endpoint, const std::string& body);

// Sends mess with the current log. With deleteSetting, ".setting" in the settings folder is removed
// once the server has accepted the report. Returns normally whatever happens.
void send_e_mess(const std::string& mess, bool deleteSetting = false);

// The full description of an exception: for a chain of nested exceptions the earliest comes first,
// each with the call stack where it was thrown (when known) and its type and message.
std::string describeException(std::exception_ptr error);

// The process's handler of uncaught exceptions: reports the description and asks for ".setting" to be
// removed; the description is also appended to the log so that it survives a failed report, and, when
// the program was started from a terminal, printed there, where its diagnostics go.
void myexcepthook(std::exception_ptr error);

// What the operator is told when a failure has ended the window's event loop: that the program ends
// because of an unexpected error, and the failure's own message.
std::string loopFailureMessage(std::exception_ptr error);

// Shows `message` to the operator in the window's error box. The window sets it; until then nothing
// is shown.
using FailureBox = std::function<void(const std::string& message)>;
void setLoopFailureBox(FailureBox show);

// The end of a run of the window whose event loop a failure ended: the operator sees the box, the
// hook logs and reports the failure, then the exit handler saves. Returns the exit status, 1.
int endAfterLoopFailure(std::exception_ptr error);

}  // namespace kadrello::shell
