#include "text_lines.h"

namespace orvanta {

namespace {
constexpr std::string_view kCrLf = "\r\n";
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        size_t lineEnd = end;
        if (lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        lines.emplace_back(text.substr(start, lineEnd - start));
        start = end + 1;
    }
    return lines;
}

std::string AppendLine(std::string_view text, std::string_view line) {
    std::string result(text);
    if (text.empty() || text.back() == '\n') {
        result += line;
        result += kCrLf;
    } else {
        result += kCrLf;
        result += line;
    }
    return result;
}

} // namespace orvanta
