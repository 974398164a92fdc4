#pragma once

#include "download_fixture.h"
#include "test_server.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace orvanta {

// The fetch tests' ground: the real service to fetch from and a folder to fetch into.
class FetchTest : public ::testing::Test {
protected:
    // The link of a file of these bytes that the service holds under that name.
    std::string store(const std::string& bytes, const std::string& name = "file.bin") {
        return "http://" + server.host() + server.storeBytes(name, bytes);
    }
    QString path(const QString& name = "file.bin") const { return folder.filePath(name); }

    service::TestServer server;
    QTemporaryDir folder;
};

} // namespace orvanta
