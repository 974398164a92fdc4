// The window on the three-node cluster: files queued and sent with Upload go through HAProxy to
// the nodes, and the hashcode's links give each file's bytes back from every node. The state
// folder of the running cluster comes in ORVANTA_CLUSTER_STATE.
#include "action_path.h"
#include "event_pump.h"
#include "hashcode_codec.h"
#include "scripted_dialogs.h"
#include "test_files.h"
#include "tform1.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "ttimer.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

// NAME=VALUE lines of cluster.env, quotes taken off.
std::map<std::string, std::string> ClusterAddresses() {
    const char* state = std::getenv("ORVANTA_CLUSTER_STATE");
    std::map<std::string, std::string> values;
    std::ifstream lines(std::string(state ? state : "") + "/cluster.env");
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, equals)] = value;
    }
    return values;
}

std::string HostOf(const std::string& url) {
    return url.substr(url.find("//") + 2);
}

TEST(ClusterWindow, UploadsThroughTheProxyAndEveryNodeGivesTheFilesBack) {
    auto addresses = ClusterAddresses();
    ASSERT_FALSE(addresses["CLUSTER_PROXY"].empty()) << "no cluster.env in ORVANTA_CLUSTER_STATE";
    const std::string proxy = HostOf(addresses["CLUSTER_PROXY"]);
    std::vector<std::string> nodes;
    std::istringstream list(addresses["CLUSTER_NODES"]);
    for (std::string node; list >> node;)
        nodes.push_back(HostOf(node));

    Settings settings;
    settings.serviceHost = proxy;
    settings.timer1Interval = 50ms;
    settings.timer2Interval = 200ms;
    settings.queuePause = 10ms;
    ScriptedDialogs dialogs;
    TForm1 form(settings, dialogs);
    ASSERT_TRUE(PumpUntil([&] { return HasUploadForm(form.Memo1->Text()); }));

    QTemporaryDir folder;
    // Below one part of the store, and past it (within what the test's fetch takes).
    const std::vector<std::pair<QString, std::string>> files = {
        {"small notes.txt", "one node, then another"}, {"large.bin", AllByteValues(12 << 20)}};
    QStringList paths;
    for (const auto& [name, bytes] : files)
        paths << WriteTestFile(QDir(folder.path()), name, bytes);
    form.filez->Assign(paths);
    QTimer::singleShot(0, form.Button1, &QPushButton::click);
    ASSERT_TRUE(PumpUntil([&] {
        return form.filez->Count() == 0 && !form.Timer2->Enabled() &&
               form.Memo2->Lines().size() == 4;
    })) << dialogs.errors.join('\n').toStdString();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('\n').toStdString();

    const std::vector<std::string> lines = form.Memo2->Lines();
    for (qsizetype k = 0; k < paths.size(); ++k) {
        const std::string link = HashcodeDecodeTwice(lines[2 * k]);
        const std::string& bytes = files[size_t(k)].second;
        EXPECT_TRUE(Fetch(proxy, link) == bytes) << link;
        const std::string path = link.substr(link.find('/', 7));
        for (const std::string& node : nodes)
            EXPECT_TRUE(Fetch(node, "http://" + node + path) == bytes) << node << path;
    }
}

} // namespace
