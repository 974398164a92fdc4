#pragma once

#include <QString>
#include <vector>

namespace orvanta {

// A file a download run could not place, and why ("the service answered 404 Not Found").
struct NotDownloaded {
    QString name;
    QString reason;
};

// "Downloading done!", and when files are missing a line break, "These files were not
// downloaded:" and a line "NAME: REASON" for each; control characters of a name show as U+FFFD.
QString ClosingMessage(const std::vector<NotDownloaded>& missing);

} // namespace orvanta
