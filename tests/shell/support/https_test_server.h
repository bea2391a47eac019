#pragma once
// A one-request-at-a-time HTTPS server on 127.0.0.1 for the error-report tests. It serves on the
// calling thread: the client's wait loop drives it.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <string>

namespace kadrello::test {

struct ReceivedRequest {
    QByteArray method, path, contentType, body;
};

class HttpsTestServer : public QTcpServer {
public:
    HttpsTestServer(const std::string& certificateFile, const std::string& keyFile, int status);
    quint16 port() const { return serverPort(); }
    int requestCount() const { return requestCount_; }
    const ReceivedRequest& lastRequest() const { return last_; }
    // When set, the server accepts the connection and never answers.
    void setSilent(bool silent) { silent_ = silent; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate certificate_;
    QSslKey key_;
    int status_;
    bool silent_ = false;
    int requestCount_ = 0;
    ReceivedRequest last_;
};

}  // namespace kadrello::test
