#pragma once

#include "console.h"
#include "settings.h"

#include <QStringList>

namespace orvanta {

// The command line `orvanta COMMAND ...` (arguments[0] is the program's name). Returns the exit
// code: 0 all done, 1 some file failed, 2 a usage error.
int RunOrvanta(const QStringList& arguments, const Console& console, const Settings& settings);

} // namespace orvanta
