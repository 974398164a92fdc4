#include "header_parameters.h"

#include <cctype>

namespace orvanta::service {

namespace {

// Bounds what a reader holds back while it looks for a boundary. RFC 2046 allows 70 characters;
// senders that lengthen a boundary to keep it out of the data may go past that.
constexpr std::size_t kLongestBoundary = 256;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ == text_.size(); }
    char peek() const { return text_[position_]; }
    void skip() { ++position_; }

    void skipBlanks() {
        while (!atEnd() && IsBlank(peek()))
            skip();
    }

    // A run of characters up to a blank, ";", "=" or a quote.
    std::string_view word() {
        const std::size_t start = position_;
        while (!atEnd() && !IsBlank(peek()) && peek() != ';' && peek() != '=' && peek() != '"')
            skip();
        return text_.substr(start, position_ - start);
    }

    std::optional<std::string_view> quoted() {
        skip();
        const std::size_t close = text_.find('"', position_);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view inside = text_.substr(position_, close - position_);
        position_ = close + 1;
        return inside;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

std::optional<HeaderValue> ParseHeaderValue(std::string_view text) {
    Scanner scanner(text);
    HeaderValue value;
    scanner.skipBlanks();
    value.type = Lowered(scanner.word());
    if (value.type.empty())
        return std::nullopt;
    for (;;) {
        scanner.skipBlanks();
        if (scanner.atEnd())
            return value;
        if (scanner.peek() != ';')
            return std::nullopt;
        scanner.skip();
        scanner.skipBlanks();
        if (scanner.atEnd())
            return value; // a trailing ";" is common enough to let pass
        const std::string name = Lowered(scanner.word());
        if (name.empty() || scanner.atEnd() || scanner.peek() != '=')
            return std::nullopt;
        scanner.skip();
        std::string parameter;
        if (!scanner.atEnd() && scanner.peek() == '"') {
            const auto inside = scanner.quoted();
            if (!inside)
                return std::nullopt;
            parameter = *inside;
        } else {
            parameter = scanner.word();
        }
        value.parameters.emplace(name, std::move(parameter));
    }
}

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
    const auto value = ParseHeaderValue(contentType);
    if (!value || value->type != "multipart/form-data")
        return std::nullopt;
    const auto boundary = value->parameters.find("boundary");
    if (boundary == value->parameters.end() || boundary->second.empty() ||
        boundary->second.size() > kLongestBoundary)
        return std::nullopt;
    return boundary->second;
}

} // namespace orvanta::service
