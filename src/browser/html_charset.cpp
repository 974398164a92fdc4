/*
 * Turns the bytes of a page into text by trying one source of the charset after another until one
 * yields a usable decoder. DecodeHtmlBody sets the order; CharsetOfContentType serves both the
 * header and the content attribute of a meta tag, and MetaCharset walks the markup with
 * ReadTagAttribute. An empty label or an unknown one simply passes the turn to the next source, so
 * decoding always ends with some text.
 */
#include "html_charset.h"

#include "ascii_text.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <optional>

namespace orvanta {

namespace {

// Browsers look for the page's own declaration this far into the body, no further.
constexpr qsizetype kPrescanLength = 1024;

// Labels that browsers read as Windows-1252, a superset of each.
constexpr std::array<QByteArrayView, 14> kWindows1252Labels = {
    "ansi_x3.4-1968", "ascii",     "cp1252",   "cp819",      "csisolatin1", "ibm819", "iso-8859-1",
    "iso-ir-100",     "iso8859-1", "iso88591", "iso_8859-1", "l1",          "latin1", "us-ascii"};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Here at must not exceed text.size(), because the remaining length is converted to an unsigned
// size.
bool StartsWithNoCase(QByteArrayView text, qsizetype at, std::string_view word) {
    return StartsWithIgnoringAsciiCase(std::string_view(text.data() + at, size_t(text.size() - at)),
                                       word);
}

qsizetype SkipSpaces(QByteArrayView text, qsizetype at) {
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    return at;
}

// Position just past the next `terminator` from `at`, or the end of the text.
qsizetype PastNext(QByteArrayView text, qsizetype at, QByteArrayView terminator) {
    const qsizetype found = text.indexOf(terminator, at);
    return found < 0 ? text.size() : found + terminator.size();
}

struct TagAttribute {
    QByteArray name;
    QByteArray value;
};

// Reads the next attribute of a tag from `at`. Returns none at the tag's end, having moved past
// its ">".
std::optional<TagAttribute> ReadTagAttribute(QByteArrayView text, qsizetype& at) {
    // A slash counts as a separator, so the one in "<meta charset=x />" does not become an
    // attribute.
    while (at < text.size() && (IsSpace(text[at]) || text[at] == '/'))
        ++at;
    if (at >= text.size() || text[at] == '>') {
        // The clamp keeps the position inside the text when the tag is cut off before its ">".
        at = std::min(at + 1, text.size());
        return std::nullopt;
    }
    TagAttribute attribute;
    // The first character is taken whatever it is, even "=", so every call moves forward and the
    // callers' loops must end.
    do {
        attribute.name += AsciiLower(text[at++]);
    } while (at < text.size() && !IsSpace(text[at]) && text[at] != '=' && text[at] != '>' &&
             text[at] != '/');
    at = SkipSpaces(text, at);
    // No "=" follows, so this is a bare attribute with an empty value. The position already stands
    // on whatever comes next.
    if (at >= text.size() || text[at] != '=')
        return attribute;
    at = SkipSpaces(text, at + 1);
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at++];
        // A quoted value may hold spaces and ">". If the quote is never closed, the value runs to
        // the end of the text.
        qsizetype end = text.indexOf(quote, at);
        if (end < 0)
            end = text.size();
        attribute.value = text.sliced(at, end - at).toByteArray();
        at = std::min(end + 1, text.size());
        return attribute;
    }
    const qsizetype start = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != '>')
        ++at;
    attribute.value = text.sliced(start, at - start).toByteArray();
    return attribute;
}

// The choice matters for bytes 0x80 to 0x9F: 0x80 is a control character in ISO-8859-1 but the
// euro sign in Windows-1252.
QByteArray CanonicalLabel(QByteArray label) {
    label = label.trimmed().toLower();
    if (std::find(kWindows1252Labels.begin(), kWindows1252Labels.end(), label) !=
        kWindows1252Labels.end())
        return "windows-1252";
    return label;
}

std::optional<QString> DecodeAs(const QByteArray& body, const QByteArray& label) {
    if (label.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(CanonicalLabel(label).constData());
    if (!decoder.isValid())
        return std::nullopt;
    // Malformed bytes do not reject the label here: a known charset is accepted even if some bytes
    // do not fit it. Only the undeclared UTF-8 attempt in DecodeHtmlBody checks for errors.
    return QString(decoder.decode(body));
}

std::optional<QString> DecodeByByteOrderMark(const QByteArray& body) {
    if (body.startsWith("\xEF\xBB\xBF"))
        return QString(QStringDecoder(QStringDecoder::Utf8).decode(body));
    if (body.startsWith("\xFE\xFF"))
        return QString(QStringDecoder(QStringDecoder::Utf16BE).decode(body));
    if (body.startsWith("\xFF\xFE"))
        return QString(QStringDecoder(QStringDecoder::Utf16LE).decode(body));
    return std::nullopt;
}

} // namespace

QByteArray CharsetOfContentType(QByteArrayView contentType) {
    // The word "charset" has 7 letters, hence the bound. Finding it without "=" after it does not
    // end the search, so a later parameter can still match.
    for (qsizetype at = 0; at + 7 <= contentType.size(); ++at) {
        if (!StartsWithNoCase(contentType, at, "charset"))
            continue;
        qsizetype valueAt = SkipSpaces(contentType, at + 7);
        if (valueAt >= contentType.size() || contentType[valueAt] != '=')
            continue;
        valueAt = SkipSpaces(contentType, valueAt + 1);
        if (valueAt >= contentType.size())
            return {};
        const char first = contentType[valueAt];
        if (first == '"' || first == '\'') {
            const qsizetype end = contentType.indexOf(first, valueAt + 1);
            // "charset='utf-8'" gives utf-8, while a quote that never closes gives an empty
            // result, the same as no charset.
            return end < 0 ? QByteArray()
                           : contentType.sliced(valueAt + 1, end - valueAt - 1).toByteArray();
        }
        // Unquoted, "charset=utf-8; x=1" stops at the semicolon and gives utf-8.
        qsizetype end = valueAt;
        while (end < contentType.size() && !IsSpace(contentType[end]) && contentType[end] != ';')
            ++end;
        return contentType.sliced(valueAt, end - valueAt).toByteArray();
    }
    return {};
}

QByteArray MetaCharset(QByteArrayView body) {
    // Tags are read against this cut view, so one that crosses the limit ends there as if the page
    // did.
    const QByteArrayView text = body.first(std::min(body.size(), kPrescanLength));
    qsizetype at = 0;
    while (at < text.size()) {
        if (text.sliced(at).startsWith("<!--")) {
            // Searching from two characters in lets "<!-->" close itself, as its own dashes belong
            // to the "-->". A meta tag inside a comment is skipped.
            at = PastNext(text, at + 2, "-->");
        } else if (StartsWithNoCase(text, at, "<meta") && at + 5 < text.size() &&
                   (IsSpace(text[at + 5]) || text[at + 5] == '/')) {
            // Stepping over "<meta" leaves the position on the separator, where ReadTagAttribute
            // expects to begin.
            at += 5;
            QByteArray charset, httpEquiv, content;
            while (const auto attribute = ReadTagAttribute(text, at)) {
                if (attribute->name == "charset")
                    charset = attribute->value;
                else if (attribute->name == "http-equiv")
                    httpEquiv = attribute->value.trimmed().toLower();
                else if (attribute->name == "content")
                    content = attribute->value;
            }
            // The charset attribute wins over content, and content counts only beside
            // http-equiv="content-type", whichever of the two comes first in the tag.
            if (charset.isEmpty() && httpEquiv == "content-type")
                charset = CharsetOfContentType(content);
            charset = charset.trimmed().toLower();
            // A page read as ASCII cannot be UTF-16, whatever it says.
            if (charset.startsWith("utf-16"))
                return "utf-8";
            // A meta tag without a charset, such as one for keywords, lets the scan go on behind
            // it.
            if (!charset.isEmpty())
                return charset;
        } else if (text[at] == '<' && at + 1 < text.size() &&
                   (IsAsciiLetter(text[at + 1]) ||
                    (text[at + 1] == '/' && at + 2 < text.size() && IsAsciiLetter(text[at + 2])))) {
            // Other tags are read attribute by attribute so that a "<meta" or ">" inside a quoted
            // value, as in title="<meta charset=x>", is not taken for markup.
            while (at < text.size() && !IsSpace(text[at]) && text[at] != '>')
                ++at;
            while (ReadTagAttribute(text, at)) {
            }
        } else if (text.sliced(at).startsWith("<!") || text.sliced(at).startsWith("</") ||
                   text.sliced(at).startsWith("<?")) {
            at = PastNext(text, at, ">");
        } else {
            ++at;
        }
    }
    return {};
}

QString DecodeHtmlBody(const QByteArray& body, const QString& contentType) {
    if (auto text = DecodeByByteOrderMark(body))
        return *std::move(text);
    if (auto text = DecodeAs(body, CharsetOfContentType(contentType.toLatin1())))
        return *std::move(text);
    if (auto text = DecodeAs(body, MetaCharset(body)))
        return *std::move(text);
    // Strict validity tells the two apart: a lone 0xE9 followed by a space is an error in UTF-8
    // and is then read as "é" in Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    if (auto windows1252 = DecodeAs(body, "windows-1252"))
        return *std::move(windows1252);
    // Reached when Qt offers no Windows-1252 decoder; Latin-1 maps each byte to one character and
    // cannot fail.
    return QString::fromLatin1(body);
}

} // namespace orvanta
