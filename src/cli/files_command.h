#pragma once

#include "console.h"
#include "exit_status.h"
#include "settings.h"

#include <QStringList>

namespace orvanta {

// `orvanta files [HASHCODE-FILE | -]`: the names the hashcode holds, one a line.
ExitStatus RunFilesCommand(const QStringList& arguments, const Console& console,
                           const Settings& settings);

} // namespace orvanta
