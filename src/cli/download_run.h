#pragma once

#include "console.h"
#include "download_job.h"
#include "exit_status.h"
#include "hashcode_input.h"
#include "progress_display.h"
#include "transfer_client.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <vector>

// The files of a hashcode fetched into a folder, each once, so many at a time, with the progress
// lines and the closing summary. Two different files of one name are both kept: the later as
// NAME.1.ext beside the first. A damaged entry fails unstarted, its message naming its line.
class DownloadRun {
public:
    // What standard error shows of a run besides its errors.
    enum class Shown {
        Nothing,         // errors only, each as it happens
        Summary,         // the closing summary, then the failures
        LinesAndSummary, // and the progress lines meanwhile, on a terminal
    };

    DownloadRun(const Console& console, orvanta::TransferSettings settings, QString folder,
                int parallel, Shown shown);

    // Runs the event loop until every file has ended or the run was interrupted.
    ExitStatus run(const std::vector<CheckedEntry>& entries);
    // Stops the running files, their part files kept; the run ends after its summary.
    void interrupt();

    // One file of the hashcode: its entry, its name as a terminal shows it, and its job.
    struct File {
        CheckedEntry checked;
        QByteArray shownName;
        // The numbered name it is kept under, beside an earlier file of its name; empty if none.
        QByteArray keptAs;
        std::unique_ptr<orvanta::DownloadJob> job;
    };
    // Each distinct file, in the hashcode's order, once the run is over.
    const std::vector<std::unique_ptr<File>>& files() const { return files_; }
    // Placed, and its target is there: a later file cannot have taken it away.
    static bool OnDisk(const File& file);

private:
    using State = orvanta::DownloadJob::State;

    void startMore();
    void begin(File& file);
    bool targetBusy(const File& file) const;
    void jobFetched();
    void jobEnded(const File& file);
    // "NAME: REASON", or a damaged entry's own message.
    static QByteArray FailureText(const File& file);
    void redraw();
    void summarize();

    const Console& console_;
    const QString folder_;
    const int parallel_;
    const Shown shown_;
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
