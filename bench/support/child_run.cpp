/*
 * Helpers for benchmarks that measure whole programs: running a child, making input files,
 * comparing results and taking a median. Run gathers a child's output, wait status, wall time and
 * peak memory into one ChildRun; the other functions stand alone and share no state.
 */
#include "child_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

ChildRun Run(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0)
        std::exit(2);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, so nothing is printed twice.
        _exit(127);
    }
    // While the parent held this write end, read would never report the end of the output.
    // Draining the pipe before wait4 matters too: a child blocked on a full pipe would never exit.
    close(out[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, size_t(got));
    close(out[0]);
    rusage usage{};
    wait4(child, &run.status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    return run;
}

void WriteSampleFile(const std::filesystem::path& path, uint64_t size) {
    // Seeded with the size, so equal sizes give equal contents.
    std::mt19937_64 random(size);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    std::ofstream out(path, std::ios::binary);
    for (uint64_t written = 0; written < size; written += sizeof(uint64_t) * block.size()) {
        for (uint64_t& word : block)
            word = random();
        out.write(
            reinterpret_cast<const char*>(block.data()),
            std::streamsize(std::min<uint64_t>(size - written, sizeof(uint64_t) * block.size())));
    }
}

std::vector<uint64_t> SizesInMiB(int argc, char** argv, std::vector<uint64_t> defaults) {
    if (argc <= 1)
        return defaults;
    std::vector<uint64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    return sizes;
}

bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    namespace fs = std::filesystem;
    if (!fs::exists(b) || fs::file_size(a) != fs::file_size(b))
        return false;
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    // A short last block makes read fail but leaves gcount above zero, so it is still compared:
    // 1.5 MiB is checked as 1 MiB, then 0.5 MiB.
    while (first.read(x.data(), std::streamsize(x.size())) || first.gcount() > 0) {
        second.read(y.data(), std::streamsize(y.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // 3, 1, 2 gives 2; 4, 1, 2, 3 gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
