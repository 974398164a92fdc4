#pragma once

#include "console.h"
#include "exit_status.h"
#include "settings.h"

#include <QStringList>

namespace orvanta {

// `orvanta download [HASHCODE-FILE | -] [-d DIR] [-j N] [--quiet]`.
ExitStatus RunDownloadCommand(const QStringList& arguments, const Console& console,
                              const Settings& settings);

} // namespace orvanta
