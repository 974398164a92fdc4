/*
 * Declares the object that owns the window, its dialogs, the watchers and the totals for the
 * length of a soak. The service is borrowed and must outlive it. Members are built in the order
 * they are declared, and several are made from earlier ones, so that order matters.
 */
#pragma once

#include "fault_switcher.h"
#include "forked_service.h"
#include "hang_watch.h"
#include "rss_sampler.h"
#include "soak_dialogs.h"
#include "soak_files.h"
#include "soak_options.h"
#include "soak_tally.h"
#include "upload_watch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace orvanta {
class TForm1;
}

// The window's two roads, batch after batch, against the reference service while its faults
// switch at random; every file checked at the end of each batch.
class SoakRun {
public:
    SoakRun(const SoakOptions& options, ForkedService& service);
    // Defined in the source file, where TForm1 is a complete type, as deleting it through the
    // unique_ptr requires.
    ~SoakRun();
    // The dialog and hang handlers hold this, so the object must stay where it was built.
    SoakRun(const SoakRun&) = delete;
    SoakRun& operator=(const SoakRun&) = delete;

    // Runs until the time is up or enough files were tried.
    const SoakTally& run();

private:
    enum class Road { Upload, Download };
    struct Paired {
        SoakFile file;
        bool fromCutAnswer = false;
    };

    void waitForStartPage();
    void uploadBatch(const std::vector<SoakFile>& files);
    std::vector<Paired> tallyUploads(const std::vector<SoakFile>& files);
    void downloadBatch(const QDir& batchFolder, const std::vector<Paired>& paired);
    void runDownload(bool underFaults, size_t files);
    std::set<QString> wholeFiles(const QDir& folder, const std::vector<Paired>& paired,
                                 const std::set<QString>& goodBefore, bool behaving);
    void tallyFolder(const QDir& folder, const std::vector<Paired>& paired);
    void userTick();
    void errorShown(const QString& text);
    [[noreturn]] void hang(const std::string& phase);
    std::chrono::milliseconds faultWindow();
    void progress(int batch, size_t files, const SoakTally& before) const;

    SoakOptions options_;
    std::mt19937_64 rng_;
    QElapsedTimer clock_;
    SoakTally tally_;
    // Declared before form_, so the folder outlives the window that works on its files.
    QTemporaryDir root_;
    QString startFolder_;

    ForkedService& service_;
    SoakDialogs dialogs_;
    std::unique_ptr<orvanta::TForm1> form_;
    // Declared after form_, so it is destroyed before the window it refers to.
    std::unique_ptr<UploadWatch> watch_;
    // Built from service_, rng_ and tally_.faults, which must stay above it.
    FaultSwitcher switcher_;
    RssSampler sampler_;
    HangWatch hangs_;

    Road road_ = Road::Upload;
    bool downloadErrorSeen_ = false;
    int idleTicks_ = 0;
};
