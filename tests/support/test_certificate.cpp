#include "test_certificate.h"

#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace orvanta {

namespace {

std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll().toStdString();
}

} // namespace

TestCertificate::TestCertificate() {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                   folder_.filePath("key.pem"), "-out", certificateFile()});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl made no certificate: " + openssl.readAll().toStdString());
    identity_.key = ReadAll(folder_.filePath("key.pem"));
    identity_.certificate = ReadAll(certificateFile());
}

} // namespace orvanta
