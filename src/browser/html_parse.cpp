#include "html_charset.h"
#include "html_document.h"
#include "libxml2_calls.h"

#include <QStringDecoder>

#include <climits>
#include <string_view>
#include <unordered_map>

namespace orvanta {

namespace {

// Default depth limit kept on purpose (no HTML_PARSE_HUGE): a page nested deeper than the
// parser allows ends there instead of exhausting memory. Our own decoding has already happened,
// so the page's encoding hints are ignored.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { LibXml2().freeDocument(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

struct ParserContextFree {
    void operator()(htmlParserCtxt* context) const { LibXml2().freeParserContext(context); }
};
using ParserContext = std::unique_ptr<htmlParserCtxt, ParserContextFree>;

// The tree builder splits a tag name at its first colon as if it held a namespace prefix, and
// drops the prefix in HTML: <o:p> would become P. A browser keeps the name whole.
void StartElementWithWholeName(void* context, const xmlChar* name, const xmlChar** attributes) {
    auto* parser = static_cast<htmlParserCtxt*>(context);
    const xmlNode* parent = parser->node;
    LibXml2().startElement(context, name, attributes);
    if (parser->node != nullptr && parser->node != parent &&
        !LibXml2().sameText(parser->node->name, name))
        LibXml2().setNodeName(parser->node, name);
}

XmlDocument ParseBytes(const QByteArray& text) {
    const ParserContext context(LibXml2().newParserContext());
    if (!context)
        return nullptr;
    context->sax->startElement = StartElementWithWholeName;
    // The parser takes an int length; a page past 2 GiB is cut there rather than misread.
    return XmlDocument(LibXml2().readMemory(context.get(), text.constData(),
                                            int(std::min<qsizetype>(text.size(), INT_MAX)), nullptr,
                                            "UTF-8", kParseOptions));
}

std::string_view View(const xmlChar* text) {
    return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

// Tag and attribute names repeat thousands of times in a big page; one shared QString each.
class NameTable {
public:
    const QString& name(const xmlChar* name) {
        const std::string_view key = View(name);
        auto found = names_.find(key);
        if (found == names_.end())
            found = names_.emplace(key, QString::fromUtf8(key.data(), qsizetype(key.size()))).first;
        return found->second;
    }

private:
    // Keys point into the libxml2 document, which outlives the table.
    std::unordered_map<std::string_view, QString> names_;
};

// QString::fromUtf8 would drop a U+FEFF at the start as a byte-order mark; in a text or a value
// it is a character of the page.
QString Utf8(const xmlChar* text) {
    const std::string_view view = View(text);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(view.data(), qsizetype(view.size())));
}

HtmlElement* ConvertElement(const xmlNode* node, HtmlElement* parent, HtmlDocument& document,
                            NameTable& names) {
    HtmlElement* element = document.appendElement(parent, names.name(node->name));
    for (const xmlAttr* attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
        HtmlAttribute converted{names.name(attribute->name), std::nullopt};
        if (attribute->children != nullptr) {
            QString value;
            for (const xmlNode* part = attribute->children; part != nullptr; part = part->next)
                value += Utf8(part->content);
            converted.value = std::move(value);
        }
        HtmlDocument::appendAttribute(element, std::move(converted));
    }
    return element;
}

// Copies the element `top` and everything under it beneath `parent`, walking the libxml2 tree
// through its sibling and parent links rather than by recursion.
HtmlElement* ConvertTree(const xmlNode* top, HtmlElement* parent, HtmlDocument& document,
                         NameTable& names) {
    HtmlElement* converted = ConvertElement(top, parent, document, names);
    std::vector<HtmlElement*> open{converted};
    const xmlNode* node = top->children;
    while (node != nullptr) {
        switch (node->type) {
        case XML_ELEMENT_NODE: {
            HtmlElement* element = ConvertElement(node, open.back(), document, names);
            if (node->children != nullptr) {
                open.push_back(element);
                node = node->children;
                continue;
            }
            break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: // the parser hands SCRIPT and STYLE text over as CDATA
            document.appendCharacterData(open.back(), HtmlNode::Type::Text, Utf8(node->content));
            break;
        case XML_COMMENT_NODE:
            document.appendCharacterData(open.back(), HtmlNode::Type::Comment, Utf8(node->content));
            break;
        case XML_PI_NODE: { // "<?...>" is a comment to a browser
            QString data = u'?' + Utf8(node->name);
            if (node->content != nullptr && *node->content != 0)
                data += u' ' + Utf8(node->content);
            document.appendCharacterData(open.back(), HtmlNode::Type::Comment, std::move(data));
            break;
        }
        default:
            break;
        }
        while (node->next == nullptr && node->parent != top) {
            node = node->parent;
            open.pop_back();
        }
        node = node->next;
    }
    return converted;
}

bool HasChildElement(const HtmlElement& element, std::initializer_list<QStringView> tagNames) {
    for (const HtmlNode* child : element.children()) {
        if (child->type() != HtmlNode::Type::Element)
            continue;
        const QString& tagName = static_cast<const HtmlElement*>(child)->tagName();
        for (QStringView wanted : tagNames) {
            if (tagName == wanted)
                return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<HtmlDocument> ParseHtml(const QByteArray& body, const QString& contentType) {
    const XmlDocument parsed = ParseBytes(DecodeHtmlBody(body, contentType).toUtf8());

    auto document = std::make_unique<HtmlDocument>();
    NameTable names;
    const xmlNode* parsedRoot = parsed ? LibXml2().rootElement(parsed.get()) : nullptr;
    HtmlElement* root = parsedRoot != nullptr
                            ? ConvertTree(parsedRoot, nullptr, *document, names)
                            : document->appendElement(nullptr, QStringLiteral("html"));
    // A browser's document always has these; the page capture starts from the body.
    if (!HasChildElement(*root, {u"head"}))
        document->insertFirstElement(root, QStringLiteral("head"));
    if (!HasChildElement(*root, {u"body", u"frameset"}))
        document->appendElement(root, QStringLiteral("body"));
    return document;
}

} // namespace orvanta
