#pragma once

#include "http_test_server.h"

#include <QString>
#include <QTemporaryDir>

namespace orvanta {

// A key and a self-signed certificate for 127.0.0.1 and localhost, made by openssl for this test
// alone; the certificate's file is what the client is told to trust.
class TestCertificate {
public:
    TestCertificate();
    const TlsIdentity& identity() const { return identity_; }
    QString certificateFile() const { return folder_.filePath("certificate.pem"); }

private:
    QTemporaryDir folder_;
    TlsIdentity identity_;
};

} // namespace orvanta
