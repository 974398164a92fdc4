#pragma once

#include "console.h"
#include "exit_status.h"
#include "settings.h"

#include <QStringList>

namespace orvanta {

// `orvanta upload [--append HASHCODE-FILE] [--quiet] FILE...`.
ExitStatus RunUploadCommand(const QStringList& arguments, const Console& console,
                            const Settings& settings);

} // namespace orvanta
