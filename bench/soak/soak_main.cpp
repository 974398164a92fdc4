// The soak under faults: the window's upload and download roads, batch after batch, on the
// offscreen platform against the reference service, whose faults switch at random (delays,
// cut-offs, false or missing lengths, error statuses, drips, stalls, and the service down for a
// while behind a port that refuses connections). Every file is checked at the end of its batch:
// a download is byte for byte its original or absent, never partial or corrupted, and no
// temporary file stays. Memory is sampled every ten seconds; the service runs in a child process
// of its own, so the figures are the window's.
//
//   BUILD/bench/soak/soak [--files N] [--minutes M] [--seed S]
//
// It stops after N files (default 30; 0: no limit) or M minutes (default 2), whichever comes
// first; S repeats the random choices of an earlier run (timing still differs). For the long run:
//
//   BUILD/bench/soak/soak --files 0 --minutes 15 > soak.log 2>&1 &
//
// Exit status 0 when nothing was lost, corrupted, left partial or hung and memory stayed flat;
// 1 otherwise; 2 when the soak itself could not run.
#include "forked_service.h"
#include "soak_options.h"
#include "soak_run.h"

#include <QApplication>
#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SoakOptions options;
    try {
        options = ParseSoakOptions({argv + 1, argv + argc});
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    try {
        // Forked first, while this process has no thread yet.
        ForkedService service;
        QApplication application(argc, argv);
        SoakRun run(options, service);
        const SoakTally& tally = run.run();
        tally.print(QStringLiteral("soak summary"));
        return tally.failed() ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soak: %s\n", error.what());
        return 2;
    }
}
