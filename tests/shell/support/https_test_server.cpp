/*
 * A small HTTPS server on the loopback address for testing clients. Every connection gets its own
 * TLS socket and buffer; incoming bytes are collected until parseRequest finds a whole request,
 * which is then counted, kept as the last one and answered with the configured status. In silent
 * mode the answer is left out.
 */
#include "https_test_server.h"

#include <QFile>
#include <QSslSocket>

#include <memory>
#include <stdexcept>

namespace kadrello::test {
namespace {

QByteArray readAll(const std::string& file)
{
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file);
    return in.readAll();
}

// Parses a complete request out of the buffer; false while more bytes are needed.
bool parseRequest(const QByteArray& buffer, ReceivedRequest& request)
{
    // The blank line ends the headers, and the body starts 4 bytes after headerEnd.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    // Stays 0 without a Content-Length header, so such a request is complete once its headers are.
    qsizetype length = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "content-type")
            request.contentType = value;
    }
    // With headerEnd at 100 and a length of 20, the request is complete from 124 bytes on.
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    request.body = buffer.mid(headerEnd + 4, length);
    return true;
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::string& certificateFile, const std::string& keyFile, int status)
    : certificate_(readAll(certificateFile)), key_(readAll(keyFile), QSsl::Rsa), status_(status)
{
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
}

void HttpsTestServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    // Shared with the lambda, since one request may arrive over several readyRead signals.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        ReceivedRequest request;
        if (!parseRequest(*buffer, request))
            return;
        ++requestCount_;
        last_ = request;
        // The connection stays open unanswered, leaving the client to wait.
        if (silent_)
            return;
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_) +
                                 " Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        socket->write(reply);
        // Closes only after the pending reply has been written.
        socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Comes last, as the handshake needs the certificate and key set above.
    socket->startServerEncryption();
}

}  // namespace kadrello::test
