/*
 * Draws one random fault for a route. RandomFault picks one of nine equally likely cases and sets
 * the fields that case needs, leaving the rest of the Misbehaviour at its defaults. The randomness
 * comes from the caller's generator, which moves on with each draw. The route matters in two
 * cases, the cut and the false length, where a download is treated more strictly than a page.
 */
#include "fault_plan.h"

#include <array>
#include <string_view>

using orvanta::service::Misbehaviour;
using orvanta::service::Route;

namespace {

using namespace std::chrono_literals;

template <typename T> T Uniform(std::mt19937_64& rng, T low, T high) {
    return std::uniform_int_distribution<T>(low, high)(rng);
}

// Uniform includes both of its ends, hence N - 1 as the highest index; N must not be 0.
template <typename T, size_t N>
const T& PickOne(const std::array<T, N>& choices, std::mt19937_64& rng) {
    return choices[Uniform<size_t>(rng, 0, N - 1)];
}

constexpr std::array<int, 10> kStatuses = {400, 403, 404, 408, 413, 429, 500, 502, 503, 504};

// Lengths no answer can have, or that no parser can read.
constexpr std::array<std::string_view, 8> kUnreadableOrTooLong = {
    "-1", "abc", "", "18446744073709551616", "2147483648", "4294967296", "12abc", "0x10"};

std::chrono::milliseconds Milliseconds(std::mt19937_64& rng, std::chrono::milliseconds low,
                                       std::chrono::milliseconds high) {
    return std::chrono::milliseconds(Uniform<int64_t>(rng, low.count(), high.count()));
}

// A third of the draws give 0, a third stay within 600 bytes and a third range over the whole
// body, so early cuts stay frequent however large the body is. largestBody must be at least 1, or
// the last range is empty.
uint64_t CutPoint(uint64_t largestBody, std::mt19937_64& rng) {
    switch (Uniform(rng, 0, 2)) {
    case 0:
        return 0;
    case 1:
        return Uniform<uint64_t>(rng, 1, 600); // inside a page, or the first reads of a file
    default:
        return Uniform<uint64_t>(rng, 1, largestBody);
    }
}

std::string WrongLength(Route route, uint64_t largestBody, std::mt19937_64& rng) {
    switch (Uniform(rng, 0, 2)) {
    case 0:
        return std::string(PickOne(kUnreadableOrTooLong, rng));
    case 1:
        // Longer than any body: with largestBody at 1000 the length lies between 1001 and 2001.
        return std::to_string(Uniform<uint64_t>(rng, largestBody + 1, 2 * largestBody + 1));
    default:
        // Shorter than the body: only pages are served short. A file's answer that says it is
        // shorter is a whole answer to any client (an empty body now makes an empty file), so a
        // download gets an unreadable length instead.
        return route == Route::Download ? std::string(PickOne(kUnreadableOrTooLong, rng))
                                        : std::to_string(Uniform<uint64_t>(rng, 0, 600));
    }
}

} // namespace

Fault RandomFault(Route route, const FaultLimits& limits, std::mt19937_64& rng) {
    Misbehaviour m;
    switch (Uniform(rng, 0, 8)) {
    case 0:
        m.delay = Milliseconds(rng, 20ms, limits.idleTimeout / 2);
        return {"short delay", m};
    case 1:
        // With an idle time-out of 2000 ms this gives 2100 to 3500 ms, while the short delay gives
        // 20 to 1000 ms. The time-out must be at least 134 ms, or the low end passes the high end.
        m.delay = Milliseconds(rng, limits.idleTimeout + 100ms, limits.idleTimeout * 7 / 4);
        return {"delay past the idle time-out", m};
    case 2:
        m.status = PickOne(kStatuses, rng);
        return {"status " + std::to_string(m.status), m};
    case 3:
        m.cutAfterBytes = CutPoint(limits.largestBody, rng);
        if (route != Route::Download && Uniform(rng, 0, 1) == 0) {
            m.omitContentLength = true;
            return {"cut, no length", m};
        }
        return {"cut after bytes", m};
    case 4:
        m.contentLength = WrongLength(route, limits.largestBody, rng);
        return {"false length", m};
    case 5:
        m.omitContentLength = true;
        return {"no length", m};
    case 6:
        m.dripBytes = Uniform<size_t>(rng, 4096, 256 * 1024);
        m.dripInterval = Milliseconds(rng, 1ms, 5ms);
        return {"drip", m};
    case 7:
        m.stall = true;
        // Half of the stalls also get a cut point; the others keep the default cutAfterBytes.
        if (Uniform(rng, 0, 1) == 0)
            m.cutAfterBytes = CutPoint(limits.largestBody, rng);
        return {"stall", m};
    default:
        m.delay = Milliseconds(rng, 20ms, limits.idleTimeout / 2);
        m.cutAfterBytes = CutPoint(limits.largestBody, rng);
        return {"delay, then cut", m};
    }
}
