#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace orvanta {

// What a client's transfers share. The defaults are the program's; tests shorten the periods and
// add the certificate of their own https server.
struct TransferSettings {
    QByteArray userAgent;
    // No connection (TCP, and TLS where asked) within this long ends the transfer ...
    std::chrono::milliseconds connectTimeout{30000};
    // ... and so do fewer than 1,024 bytes moved over this long once connected.
    std::chrono::milliseconds idleTimeout{60000};
    // A file of certificate authorities trusted instead of the system's store (a test's own);
    // empty: the system's store.
    QString certificateAuthorities;
};

} // namespace orvanta
