#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A benchmark runs each measured transfer in a fresh child process, so that its peak memory is
// its own.
struct ChildRun {
    double seconds = 0; // the child's wall time, start to exit
    long peakKiB = 0;
    int status = -1;
    std::string output;
};

// Runs a program to its end, its standard output captured.
ChildRun Run(const std::vector<std::string>& arguments);

// The sizes in MiB named on the command line after the program's name, or the defaults.
std::vector<uint64_t> SizesInMiB(int argc, char** argv, std::vector<uint64_t> defaults);

// Writes size bytes of reproducible random data.
void WriteSampleFile(const std::filesystem::path& path, uint64_t size);

// Whether b holds exactly the bytes of a; false when b is missing.
bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b);

double Median(std::vector<double> values);
