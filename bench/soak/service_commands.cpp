/*
 * Turns a service command into one line of text and back, so that it can cross to the process that
 * runs the service. Four kinds are a bare word; the misbehaving kind adds nine fields, parted by
 * spaces, whose order the writer and the reader must share. Optional fields send "-" when unset,
 * which keeps the count of words fixed. The reader gives nothing for a line whose words fail its
 * checks.
 */
#include "service_commands.h"

#include <sstream>

using orvanta::service::Misbehaviour;
using orvanta::service::Route;

namespace {

constexpr const char* kHexDigits = "0123456789abcdef";

// A false length may be empty or hold any character: it travels as hex after a mark, so that
// "no false length" ("-") and "an empty one" ("=") stay apart.
std::string EncodeLength(const std::optional<std::string>& length) {
    if (!length)
        return "-";
    std::string encoded = "=";
    // The unsigned type keeps bytes above 127 from giving a negative index. The text "1a" becomes
    // "=3161".
    for (const unsigned char c : *length) {
        encoded += kHexDigits[c >> 4];
        encoded += kHexDigits[c & 15];
    }
    return encoded;
}

// The outer optional tells whether the text was well formed, the inner one whether there is a
// false length at all.
std::optional<std::optional<std::string>> DecodeLength(const std::string& text) {
    if (text == "-")
        return std::optional<std::string>();
    // The mark plus two digits a byte makes an odd size, so an even one is refused; this also
    // keeps text[i + 1] below within the text.
    if (text.empty() || text[0] != '=' || text.size() % 2 == 0)
        return std::nullopt;
    std::string length;
    for (size_t i = 1; i < text.size(); i += 2) {
        const auto high = std::string_view(kHexDigits).find(text[i]);
        const auto low = std::string_view(kHexDigits).find(text[i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos)
            return std::nullopt;
        length += char(high * 16 + low);
    }
    return std::optional<std::string>(length);
}

} // namespace

std::string EncodeCommand(const ServiceCommand& command) {
    switch (command.kind) {
    case ServiceCommand::Kind::Behave:
        return "behave\n";
    case ServiceCommand::Kind::Down:
        return "down\n";
    case ServiceCommand::Kind::Up:
        return "up\n";
    case ServiceCommand::Kind::Quit:
        return "quit\n";
    case ServiceCommand::Kind::Misbehave:
        break;
    }
    const Misbehaviour& m = command.misbehaviour;
    std::ostringstream line;
    line << "misbehave " << int(command.route) << ' ' << m.delay.count() << ' ' << m.status << ' '
         << (m.cutAfterBytes ? std::to_string(*m.cutAfterBytes) : "-") << ' '
         << EncodeLength(m.contentLength) << ' ' << m.omitContentLength << ' ' << m.dripBytes << ' '
         << m.dripInterval.count() << ' ' << m.stall << '\n';
    return line.str();
}

std::optional<ServiceCommand> DecodeCommand(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    ServiceCommand command;
    if (word == "behave" || word == "down" || word == "up" || word == "quit") {
        command.kind = word == "behave" ? ServiceCommand::Kind::Behave
                       : word == "down" ? ServiceCommand::Kind::Down
                       : word == "up"   ? ServiceCommand::Kind::Up
                                        : ServiceCommand::Kind::Quit;
        return command;
    }
    if (word != "misbehave")
        return std::nullopt;
    command.kind = ServiceCommand::Kind::Misbehave;
    int route = 0;
    int64_t delay = 0;
    int64_t dripInterval = 0;
    std::string cut;
    std::string length;
    Misbehaviour& m = command.misbehaviour;
    words >> route >> delay >> m.status >> cut >> length >> m.omitContentLength >> m.dripBytes >>
        dripInterval >> m.stall;
    const auto decodedLength = DecodeLength(length);
    // One failed extraction leaves the stream failed, so a single test after the last field covers
    // them all. The route is checked before the cast; a new Route numbered above Download would be
    // refused here until this bound moves.
    if (!words || route < 0 || route > int(Route::Download) || !decodedLength)
        return std::nullopt;
    command.route = Route(route);
    m.delay = std::chrono::milliseconds(delay);
    m.dripInterval = std::chrono::milliseconds(dripInterval);
    m.contentLength = *decodedLength;
    if (cut != "-") {
        try {
            m.cutAfterBytes = std::stoull(cut);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return command;
}
