#pragma once

#include <QString>
#include <optional>

namespace orvanta {

// The folder a download run writes into, made when missing (with its parents, as `mkdir -p`),
// and tried once with a file of our own, so that a folder that cannot take files is one message
// before any transfer rather than one per file. The text of that message when it is no use.
std::optional<QString> PrepareDownloadFolder(const QString& folder);

} // namespace orvanta
