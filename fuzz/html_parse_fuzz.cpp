// Any bytes, under any of a few content types, parse into a document; its outerHTML, parsed
// again, serializes stably.
//
// The first serialization need not be a fixed point: the parser's recovery keeps nodes where a
// broken page put them (text after </body> or in the head, a <p> inside a <p>, a style whose text
// spells its own end tag once a control character is dropped), and parsing that serialization
// applies the tree-building rules to it anew, which moves such nodes. The second serialization
// comes from a tree that those rules built, so it must be a fixed point, unless that tree still
// holds something a parse would move: a stray <html> or a second <body> nested in it (the parser
// drops one such level per round), or nodes outside the body again, as when a style's text ended
// early on the second parse and the rest of it became markup. Those are left to later rounds.
#include "html_document.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace orvanta;

// The first input byte picks the header the page came with; the rest is the body.
const std::array<QString, 6> kContentTypes = {
    QStringLiteral("text/html"),
    QStringLiteral("text/html; charset=utf-8"),
    QStringLiteral("text/html; charset=windows-1252"),
    QStringLiteral("text/html; charset=\"utf-16le\""),
    QStringLiteral("text/html; charset=shift_jis"),
    QString(),
};

bool IsFrameElement(const QString& tagName) {
    return tagName == u"html" || tagName == u"head" || tagName == u"body" || tagName == u"frameset";
}

bool IsBlankText(const HtmlNode& node) {
    return node.type() == HtmlNode::Type::Text &&
           static_cast<const HtmlCharacterData&>(node).data().trimmed().isEmpty();
}

// Nothing that a parse would move: the root holds one HEAD and one BODY or FRAMESET, and besides
// them only comments and blank text; the head holds no text; no element of the frame lies deeper.
bool HasRegularFrame(const HtmlElement& root) {
    int heads = 0;
    int bodies = 0;
    std::vector<const HtmlElement*> pending;
    for (const HtmlNode* child : root.children()) {
        if (child->type() == HtmlNode::Type::Text && !IsBlankText(*child))
            return false;
        if (child->type() != HtmlNode::Type::Element)
            continue;
        const auto* element = static_cast<const HtmlElement*>(child);
        if (element->tagName() == u"head")
            ++heads;
        else if (element->tagName() == u"body" || element->tagName() == u"frameset")
            ++bodies;
        else
            return false;
        pending.push_back(element);
    }
    if (heads != 1 || bodies != 1)
        return false;
    while (!pending.empty()) {
        const HtmlElement* element = pending.back();
        pending.pop_back();
        for (const HtmlNode* child : element->children()) {
            if (element->tagName() == u"head" && child->type() == HtmlNode::Type::Text &&
                !IsBlankText(*child))
                return false;
            if (child->type() != HtmlNode::Type::Element)
                continue;
            const auto* inner = static_cast<const HtmlElement*>(child);
            if (IsFrameElement(inner->tagName()))
                return false;
            pending.push_back(inner);
        }
    }
    return true;
}

const HtmlElement& Root(const HtmlDocument& document) {
    const HtmlElement* root = document.documentElement();
    if (root == nullptr || root->tagName() != u"html")
        std::abort();
    return *root;
}

std::unique_ptr<HtmlDocument> Reparsed(const QString& html) {
    return ParseHtml(html.toUtf8(), QStringLiteral("text/html; charset=utf-8"));
}

// One line, control characters shown as \xNN, so that a report reads whole.
QByteArray Printable(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (static_cast<unsigned char>(c) < 0x20)
            out += "\\x" +
                   QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QString& contentType = kContentTypes[data[0] % kContentTypes.size()];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QString once = Root(*ParseHtml(body, contentType)).outerHTML();
    const auto second = Reparsed(once);
    const QString twice = Root(*second).outerHTML();
    if (!HasRegularFrame(Root(*second)))
        return 0;
    const QString thrice = Root(*Reparsed(twice)).outerHTML();
    if (thrice != twice) {
        std::fprintf(stderr, "once:   %s\ntwice:  %s\nthrice: %s\n", Printable(once).constData(),
                     Printable(twice).constData(), Printable(thrice).constData());
        std::abort();
    }
    return 0;
}
