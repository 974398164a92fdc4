#pragma once

#include "service_options.h"

#include <string>
#include <vector>

namespace orvanta::service {

inline constexpr const char* kUsage = R"(Usage: orvanta-service [options]
The reference file-hosting service of the Orvanta File Uploader.

  --listen HOST:PORT   address to listen on (default 127.0.0.1:8642)
  --data-dir DIR       folder of the stored files and their index
                       (default $XDG_DATA_HOME/orvanta-service, or ~/.local/share/orvanta-service)
  --max-upload BYTES   largest upload accepted, its files together (default 2147483648)
  --max-files N        most files in one upload (default 1000)
  --threads N          worker threads (default one per core, at most 8)
  --max-connections N  open connections at most (default 4096)
  --max-per-address N  connections from one address at most (default 256)
  --no-bbr             leave the kernel's default congestion control on the connections
                       (otherwise BBR where the kernel allows it)
  --tls-cert FILE      answer https only, with this certificate chain (PEM); links are https://
  --tls-key FILE       the certificate's private key (PEM, mode 0600)
  --trusted-proxy ADDRESS[/BITS]
                       a balancer (or block of them) whose PROXY protocol v2 header names the
                       client, and whose X-Forwarded-Proto and X-Forwarded-Host name the scheme
                       and host in links; may be given more than once
  --quiet              no line per request on stderr
  --help               this text

Many nodes behind a balancer share an S3 bucket and a PostgreSQL database:
  --s3-endpoint URL    the S3 store (http://HOST:PORT or https://...), path-style
  --s3-bucket NAME     the bucket of the stored files
  --s3-region NAME     the region the requests are signed for (default us-east-1)
  --s3-credentials FILE
                       a file (mode 0600) of AWS_ACCESS_KEY_ID=... and AWS_SECRET_ACCESS_KEY=...
                       lines; without it those environment variables
  --database URI       the PostgreSQL database of the index and the upload sessions, such as
                       postgresql://orvanta@db.example/orvanta; its password in ~/.pgpass
                       or the file PGPASSFILE names, never in URI
  --sweep-period SECONDS
                       time between expiry sweeps (default 3600)
  --database-connections N
                       connections to the database at most, per node (default 16): the nodes
                       together stay within the server's max_connections
  --upload-buffer-budget BYTES
                       memory the uploads into S3 keep their parts in, together, per node
                       (default 1073741824); each takes up to 9 MiB, and past the budget
                       senders wait until others' parts are stored
  --orphan-grace SECONDS
                       age after which a stored file without an index row is removed
                       (default 86400)
  --sweep-batch N      stored files a sweep lists, looks up and removes at a time
                       (default and most 1000, what one S3 request takes)
)";

struct CommandLine {
    ServiceOptions options;
    bool help = false;
};

// Raises std::invalid_argument with a sentence for the user when the arguments make no sense.
// `environment` looks a variable up (XDG_DATA_HOME, HOME) for the default data folder, and the
// S3 credentials.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             std::string (*environment)(const char* name));

} // namespace orvanta::service
