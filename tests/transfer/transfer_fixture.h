#pragma once

#include "event_pump.h"
#include "qt_printers.h"
#include "transfer_client.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvanta {

inline TransferRequest Get(const std::string& url) {
    TransferRequest request;
    request.url = QUrl::fromEncoded(QByteArray::fromStdString(url));
    return request;
}

inline TransferRequest Post(const std::string& url, RequestBody body) {
    TransferRequest request = Get(url);
    request.method = TransferRequest::Method::Post;
    request.body = std::move(body);
    return request;
}

// Runs a transfer to its end, pumping events.
inline std::unique_ptr<Transfer> RunToEnd(TransferClient& client, TransferRequest request,
                                          BodyDelivery delivery = BodyDelivery::Page) {
    std::unique_ptr<Transfer> transfer = client.start(std::move(request), delivery);
    EXPECT_TRUE(PumpUntil([&] { return transfer->finished(); }));
    return transfer;
}

inline TransferSettings WithAgent(const QByteArray& agent) {
    TransferSettings settings;
    settings.userAgent = agent;
    return settings;
}

inline TransferSettings Trusting(const QString& certificateFile) {
    TransferSettings settings;
    settings.certificateAuthorities = certificateFile;
    return settings;
}

inline std::string Text(const QByteArray& bytes) {
    return bytes.toStdString();
}

inline std::string Cause(const Transfer& transfer) {
    return transfer.failure() ? transfer.failure()->cause.toStdString() : "(no failure)";
}

} // namespace orvanta
