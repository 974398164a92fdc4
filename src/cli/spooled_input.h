#pragma once

#include "console.h"

#include <QString>
#include <QTemporaryDir>

namespace orvanta {

// Standard input kept in a file of its own, under the name it is to be uploaded as: a post
// announces its length before its first byte, so a pipe is read to its end first. The file is
// in a temporary folder that goes with this object.
class SpooledInput {
public:
    // name: a file name without folders. Raises when the folder or the file cannot be written.
    SpooledInput(const Console& console, const QString& name);

    const QString& path() const { return path_; }

private:
    QTemporaryDir folder_;
    QString path_;
};

// Why a --name cannot name an upload, if it cannot: it is empty, ".", "..", or holds a folder
// separator or a control character.
std::optional<QString> RefusedUploadName(const QString& name);

} // namespace orvanta
