#include "core/digest.h"

#include <QByteArrayView>
#include <QCryptographicHash>

namespace kadrello {

std::string sha256Hex(std::string_view bytes) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

}  // namespace kadrello
