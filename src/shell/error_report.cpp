#include "shell/error_report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "core/errors.h"
#include "core/file_io.h"
#include "shell/exit_handler.h"
#include "shell/program_values.h"

namespace kadrello::shell {
namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

void appendFormValue(std::string& out, std::string_view value)
{
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : value) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
}

// The log is emptied at every start; one session's diagnostics stay far below this.
constexpr std::uint64_t kLogLimit = 64ull << 20;

// The log as UTF-8 text: empty when missing or unreadable; a sequence cut by a partial write becomes
// U+FFFD.
std::string readLogText(const std::filesystem::path& logFile)
{
    std::string bytes;
    try {
        bytes = files::readRegularFile(logFile, kLogLimit);
    } catch (const files::ReadError&) {
        return {};
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8().toStdString();
}

// The program's own log, or an empty path when it runs without one: joined to an empty folder,
// "log.txt" would name a file of the current working directory, which is not ours to read or send.
std::filesystem::path ownLogFile()
{
    const std::filesystem::path& folder = programValues().tmpPath;
    if (folder.empty() || !folder.is_absolute())
        return {};
    return folder / "log.txt";
}

std::string demangledTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : type.name();
}

// Collects the chain outermost-first, then the caller reverses it so the earliest cause leads.
void collectChain(std::exception_ptr error, std::vector<std::string>& chain)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text;
        if (const auto* own = dynamic_cast<const Error*>(&e); own && !own->stack().empty()) {
            text += "Call stack (outermost call first):\n";
            for (const auto& frame : own->stack())
                text += "  " + frame + "\n";
        }
        text += demangledTypeName(typeid(e)) + ": " + e.what() + "\n";
        chain.push_back(text);
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            collectChain(std::current_exception(), chain);
        }
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        chain.push_back((type ? demangledTypeName(*type) : std::string("unknown exception")) + "\n");
    }
}

}  // namespace

ReportEndpoint& reportEndpoint()
{
    static ReportEndpoint endpoint = [] {
        ReportEndpoint configured;
        const char* fromEnvironment = std::getenv("KADRELLO_REPORT_URL");
        configured.url = QUrl(QString::fromUtf8(fromEnvironment ? fromEnvironment : KADRELLO_DEFAULT_REPORT_URL));
        return configured;
    }();
    return endpoint;
}

std::string encodeReportForm(std::string_view error, std::string_view log)
{
    std::string body = "error=";
    appendFormValue(body, error);
    body += "&log=";
    appendFormValue(body, log);
    return body;
}

bool postReport(const ReportEndpoint& endpoint, const std::string& body)
{
    try {
        // Only an https address is ever contacted: the log holds names of the studio's customers.
        if (endpoint.url.isEmpty() || endpoint.url.scheme() != "https" || !QCoreApplication::instance())
            return false;
        QNetworkAccessManager network;
        QNetworkRequest request(endpoint.url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        request.setTransferTimeout(static_cast<int>(endpoint.timeout.count()));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!endpoint.extraTrustedCertificates.isEmpty())
            tls.addCaCertificates(endpoint.extraTrustedCertificates);
        request.setSslConfiguration(tls);

        std::unique_ptr<QNetworkReply> reply(
            network.post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size()))));
        QEventLoop wait;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(reply.get(), &QNetworkReply::finished, &wait, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
        deadline.start(endpoint.timeout + std::chrono::seconds(1));
        if (!reply->isFinished())
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        if (!reply->isFinished()) {
            reply->abort();
            return false;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    } catch (...) {
        return false;
    }
}

void send_e_mess(const std::string& mess, bool deleteSetting)
{
    try {
        const ProgramValues& values = programValues();
        const std::filesystem::path log = ownLogFile();
        const std::string body = encodeReportForm(mess, log.empty() ? std::string() : readLogText(log));
        if (!postReport(reportEndpoint(), body))
            return;
        if (deleteSetting) {
            std::error_code ignored;
            std::filesystem::remove(values.settingPath / ".setting", ignored);
        }
    } catch (...) {
        // A report is best effort: nothing of it may reach the operator or the caller.
    }
}

std::string describeException(std::exception_ptr error)
{
    if (!error)
        return {};
    std::vector<std::string> chain;
    collectChain(error, chain);
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!text.empty())
            text += "\nThe failure above caused the following one:\n\n";
        text += *it;
    }
    return text;
}

void myexcepthook(std::exception_ptr error)
{
    std::string description;
    try {
        description = describeException(error);
        // The log is opened for appending, also where standard output is redirected into it.
        if (const std::filesystem::path file = ownLogFile(); !file.empty()) {
            std::ofstream log(file, std::ios::app | std::ios::binary);
            log << "Uncaught failure:\n" << description << std::flush;
        }
        if (programValues().startedFromShell)
            std::fprintf(stderr, "Uncaught failure:\n%s", description.c_str());
    } catch (...) {
    }
    send_e_mess(description, true);
}

namespace {

FailureBox& loopFailureBox()
{
    static FailureBox show;
    return show;
}

}  // namespace

std::string loopFailureMessage(std::exception_ptr error)
{
    std::string detail;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        detail = e.what();
    } catch (...) {
        detail = "unknown failure";
    }
    return "予期しないエラーが発生しました。プログラムを終了します。\n" + detail;
}

void setLoopFailureBox(FailureBox show)
{
    loopFailureBox() = std::move(show);
}

int endAfterLoopFailure(std::exception_ptr error)
{
    // The box first: the report may wait on the network, and the operator should not face a frozen
    // window without a word.
    try {
        if (loopFailureBox())
            loopFailureBox()(loopFailureMessage(error));
    } catch (...) {
    }
    myexcepthook(error);
    runExitHandler();
    return 1;
}

}  // namespace kadrello::shell
