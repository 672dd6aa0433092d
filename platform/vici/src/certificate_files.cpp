/*
 * Turns a CA file into the DER bytes of its certificates. A file with no PEM begin marker is taken
 * whole as one DER certificate, but only if its first byte opens an ASN.1 sequence. Otherwise
 * every BEGIN/END CERTIFICATE block is extracted, stripped of whitespace and base64-decoded with
 * decoding errors rejected. Unreadable, oversize, empty, unterminated or undecodable content
 * throws std::runtime_error naming the path.
 */
#include "certificate_files.h"

#include <QByteArray>
#include <QFile>

#include <stdexcept>

namespace {

// Bundles are a few hundred KiB; anything far larger is not a CA file.
constexpr qint64 maxFileSize = qint64{16} * 1024 * 1024;

const QByteArray beginMarker = "-----BEGIN CERTIFICATE-----";
const QByteArray endMarker = "-----END CERTIFICATE-----";

}  // namespace

std::vector<std::string> readCertificateFile(const std::string &path)
{
    const QString name = QString::fromStdString(path);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("The CA certificate file " + path +
                                 " cannot be read: " + file.errorString().toStdString());
    if (file.size() > maxFileSize)
        throw std::runtime_error("The CA certificate file " + path + " is too large.");
    // The size check alone trusts the reported size. Reading at most one byte past the limit also
    // catches a file that is larger than reported, without loading more.
    const QByteArray content = file.read(maxFileSize + 1);
    if (content.size() > maxFileSize)
        throw std::runtime_error("The CA certificate file " + path + " is too large.");

    std::vector<std::string> certificates;
    if (!content.contains(beginMarker)) {
        // A DER certificate starts with an ASN.1 SEQUENCE.
        if (content.isEmpty() || static_cast<unsigned char>(content.front()) != 0x30)
            throw std::runtime_error("The CA certificate file " + path + " holds no certificate.");
        certificates.emplace_back(content.constData(), std::size_t(content.size()));
        return certificates;
    }

    qsizetype from = 0;
    for (;;) {
        const qsizetype begin = content.indexOf(beginMarker, from);
        if (begin < 0)
            break;
        const qsizetype bodyStart = begin + beginMarker.size();
        const qsizetype end = content.indexOf(endMarker, bodyStart);
        if (end < 0)
            throw std::runtime_error("The CA certificate file " + path + " has an unterminated certificate.");
        QByteArray body = content.mid(bodyStart, end - bodyStart);
        body.replace('\r', "").replace('\n', "").replace(' ', "").replace('\t', "");
        const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            throw std::runtime_error("The CA certificate file " + path + " has a damaged certificate.");
        certificates.emplace_back(decoded.decoded.constData(), std::size_t(decoded.decoded.size()));
        // The search resumes after this end marker, so text between blocks is ignored and an END
        // marker with no BEGIN before it is never examined.
        from = end + endMarker.size();
    }
    return certificates;
}
