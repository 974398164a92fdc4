#pragma once

#include "service_options.h"

#include <string>
#include <vector>

namespace orvanta::service {

inline constexpr const char* Usage = R"(Usage: orvanta-service [options]
The reference file-hosting service of the Orvanta File Uploader.

  --listen HOST:PORT   address to listen on (default 127.0.0.1:8642)
  --data-dir DIR       folder of the stored files and their index
                       (default $XDG_DATA_HOME/orvanta-service, or ~/.local/share/orvanta-service)
  --max-upload BYTES   largest upload accepted, its files together (default 2147483648)
  --threads N          worker threads (default one per core, at most 8)
  --max-connections N  open connections at most (default 4096)
  --max-per-address N  connections from one address at most (default 256)
  --quiet              no line per request on stderr
  --help               this text
)";

struct CommandLine {
    ServiceOptions options;
    bool help = false;
};

// Raises std::invalid_argument with a sentence for the user when the arguments make no sense.
// `environment` looks a variable up (XDG_DATA_HOME, HOME) for the default data folder.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             std::string (*environment)(const char* name));

} // namespace orvanta::service
