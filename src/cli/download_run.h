#pragma once

#include "console.h"
#include "download_job.h"
#include "exit_status.h"
#include "hashcode_input.h"
#include "progress_display.h"
#include "settings.h"
#include "transfer_client.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <vector>

// The files of a hashcode fetched into a folder, each once, so many at a time, with the progress
// lines and the closing summary. Two entries with the same target run one after the other, so
// the later one replaces the earlier, as in the window.
class DownloadRun {
public:
    DownloadRun(const Console& console, const Settings& settings, QString folder, int parallel,
                bool showProgress);

    // Runs the event loop until every file has ended or the run was interrupted.
    ExitStatus run(const std::vector<HashcodeEntry>& entries);
    // Stops the running files, their part files kept; the run ends after its summary.
    void interrupt();

private:
    // One file of the hashcode: its entry, its name as a terminal shows it, and its job.
    struct File {
        HashcodeEntry entry;
        QByteArray shownName;
        std::unique_ptr<orvanta::DownloadJob> job;
    };
    using State = orvanta::DownloadJob::State;

    void startMore();
    void begin(File& file);
    bool targetBusy(const File& file) const;
    void jobFetched();
    void jobEnded(const File& file);
    // Placed, and its target is there: a later file cannot have taken it away.
    static bool OnDisk(const File& file);
    void redraw();
    void summarize();

    const Console& console_;
    const QString folder_;
    const int parallel_;
    const bool showProgress_;
    orvanta::TransferClient client_;
    std::vector<std::unique_ptr<File>> files_;
    ProgressDisplay display_;
    QEventLoop loop_;
    QTimer redrawTimer_;
    QElapsedTimer elapsed_;
    bool starting_ = false; // guards startMore against a job that ends inside its own start
    bool interrupted_ = false;
    size_t running_ = 0;  // started and not ended
    size_t fetching_ = 0; // of those, still transferring: at most `parallel_`
};
