#pragma once

#include "fault_tally.h"
#include "rss_sampler.h"

#include <QString>
#include <map>
#include <string>
#include <vector>

// Everything the soak counts, and the summary it prints.
struct SoakTally {
    int batches = 0;

    // The upload road, per file.
    int filesTried = 0;
    int uploaded = 0;           // got a hashcode pair
    int uploadedAfterError = 0; // of those, after at least one error box
    int droppedByErrorPage = 0; // the answer held no link (no marker, or cut and said): dropped
    int lost = 0;               // left the queue without a pair, and nothing said why
    int duplicatePairs = 0;
    int misnamedPairs = 0; // pairs naming no file of the batch
    int userRetries = 0;   // Upload clicked again on a queue that had stopped
    int clicksDuringBatch = 0;

    // The download road, per paired file and run.
    int emptyFiles = 0;       // paired empty files, downloaded as empty files
    int faultyRunFiles = 0;   // paired files met by runs under faults
    int faultyRunWhole = 0;   // of those, byte for byte
    int faultyRunAbsent = 0;  // of those, not written: refused cleanly
    int keptGood = 0;         // good files that stayed good over a second run under faults
    int behavingRunFiles = 0; // paired files met by the run on a behaving service
    int behavingRunWhole = 0;
    int brokenPairsFromCutAnswers = 0; // their link is broken: the service cut its own answer
    int brokenPairs = 0;               // a broken link from a whole answer: a fault
    int goodReplacedByBad = 0;
    int corrupted = 0;
    int partial = 0;
    int temporaryFilesLeft = 0;
    int strayFiles = 0;
    int downloadRuns = 0;
    int downloadRunsEndedByError = 0;

    int hangs = 0;

    FaultTally faults;
    std::map<std::string, int> uploadErrors; // by the words that open them
    std::map<std::string, int> downloadErrors;
    std::vector<RssSampler::Sample> rss;

    int errorBoxes() const;
    bool failed() const;
    void print(const QString& title) const;
};

// The words an error box opens with, up to its first address, path or number: the kind of error.
std::string ErrorKind(const QString& text);
