// outerHTML in the form the page scrapes expect: upper-case tag names, attributes in source
// order under their DOM names, simple values unquoted.
#include "html_document.h"

#include <QHash>
#include <QSet>

namespace orvanta {

namespace {

// Attribute names the HTML DOM spells in camel case (accept-charset is acceptCharset there);
// every other name is written as parsed.
const QHash<QString, QString>& CamelCaseNames() {
    // Keys are the lower-case spellings and the lookup is exact, so an attribute name has to
    // arrive in lower case to be found: "colspan" gives "colSpan", while "COLSPAN" would pass
    // through unchanged.
    static const QHash<QString, QString> kNames = [] {
        QHash<QString, QString> table;
        for (const char* name :
             {"encType",     "acceptCharset", "tabIndex",    "maxLength",   "readOnly",
              "colSpan",     "rowSpan",       "cellPadding", "cellSpacing", "vAlign",
              "bgColor",     "noWrap",        "useMap",      "isMap",       "frameBorder",
              "marginWidth", "marginHeight",  "accessKey",   "dateTime",    "longDesc",
              "noResize",    "noShade",       "vSpace",      "hSpace"}) {
            const QString camel = QString::fromLatin1(name);
            table.insert(camel.toLower(), camel);
        }
        // Lower-casing "acceptCharset" gives a key without the hyphen that the markup uses, so the
        // hyphenated name needs its own entry.
        table.insert(QStringLiteral("accept-charset"), QStringLiteral("acceptCharset"));
        return table;
    }();
    return kNames;
}

// Void elements have no content and take no end tag; WriteEndTag relies on this. The comparison is
// exact, so the name must be in lower case.
bool IsVoidElement(const QString& tagName) {
    static const QSet<QString> kVoidElements = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    return kVoidElements.contains(tagName);
}

// HTML does not decode character references inside these elements, so an escaped "a<b" in a script
// would be read back as the literal "a&lt;b". A null element counts as ordinary text.
bool IsRawTextElement(const HtmlElement* element) {
    return element != nullptr &&
           (element->tagName() == u"script" || element->tagName() == u"style");
}

// Changes a to z only. QString::toUpper would also alter other letters, and could even lengthen
// the name by turning "ß" into "SS".
QString AsciiUpper(const QString& text) {
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return upper;
}

// An empty value needs its quotes, since after a bare "=" a parser would take whatever comes next
// as the value. White space, quotes, backticks and angle brackets also force quoting.
bool IsUnquotable(const QString& value) {
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        switch (c.unicode()) {
        case u' ':
        case u'\t':
        case u'\n':
        case u'\r':
        case u'\f':
        case u'"':
        case u'\'':
        case u'`':
        case u'<':
        case u'>':
            return false;
        default:
            break;
        }
    }
    return true;
}

// A value such as main is written bare, while say "hi" becomes "say &quot;hi&quot;" with the outer
// quotes included.
void WriteAttributeValue(const QString& value, QString& out) {
    if (IsUnquotable(value)) {
        out += value;
        return;
    }
    out += u'"';
    for (QChar c : value) {
        if (c == u'"')
            out += u"&quot;";
        else if (c == u'&')
            out += u"&amp;";
        else
            out += c;
    }
    out += u'"';
}

// Each character is looked at once, so the ampersands of the references written here are not
// escaped again. Text that already reads "&lt;" comes out as "&amp;lt;".
void WriteText(const QString& text, QString& out) {
    for (QChar c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
}

void WriteStartTag(const HtmlElement& element, QString& out) {
    out += u'<';
    out += AsciiUpper(element.tagName());
    for (const HtmlAttribute& attribute : element.attributes()) {
        out += u' ';
        out += CamelCaseNames().value(attribute.name, attribute.name);
        // An attribute without a value is written as its name alone, which keeps it distinct from
        // one with an empty value, written as name="".
        if (attribute.value) {
            out += u'=';
            WriteAttributeValue(*attribute.value, out);
        }
    }
    out += u'>';
}

void WriteEndTag(const HtmlElement& element, QString& out) {
    if (IsVoidElement(element.tagName()))
        return;
    out += u"</";
    out += AsciiUpper(element.tagName());
    out += u'>';
}

} // namespace

QString HtmlElement::outerHTML() const {
    struct OpenElement {
        const HtmlElement* element;
        size_t nextChild;
    };
    QString out;
    // An explicit stack: a page nested arbitrarily deep must not exhaust the call stack.
    std::vector<OpenElement> open{{this, 0}};
    WriteStartTag(*this, out);
    while (!open.empty()) {
        OpenElement& current = open.back();
        if (current.nextChild == current.element->children().size()) {
            WriteEndTag(*current.element, out);
            open.pop_back();
            continue;
        }
        // The index moves on before the child is handled, because the push below may reallocate
        // the stack and leave `current` dangling.
        const HtmlNode* child = current.element->children()[current.nextChild++];
        switch (child->type()) {
        case HtmlNode::Type::Element: {
            const auto* element = static_cast<const HtmlElement*>(child);
            WriteStartTag(*element, out);
            open.push_back({element, 0});
            break;
        }
        case HtmlNode::Type::Text: {
            const QString& data = static_cast<const HtmlCharacterData*>(child)->data();
            if (IsRawTextElement(child->parentElement()))
                out += data;
            else
                WriteText(data, out);
            break;
        }
        case HtmlNode::Type::Comment:
            out += u"<!--";
            out += static_cast<const HtmlCharacterData*>(child)->data();
            out += u"-->";
            break;
        }
    }
    return out;
}

} // namespace orvanta
