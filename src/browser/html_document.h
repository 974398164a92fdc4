#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {

class HtmlElement;

// One node of a parsed page: an element, a run of text or a comment. Nodes belong to their
// HtmlDocument and hold plain pointers to one another, so no node owns another: a tree of any
// depth is freed without recursion.
class HtmlNode {
public:
    enum class Type { Element, Text, Comment };

    HtmlNode(const HtmlNode&) = delete;
    HtmlNode& operator=(const HtmlNode&) = delete;

    Type type() const { return type_; }
    const HtmlElement* parentElement() const { return parent_; }

protected:
    HtmlNode(Type type, HtmlElement* parent) : type_(type), parent_(parent) {}
    ~HtmlNode() = default;

private:
    Type type_;
    HtmlElement* parent_;
};

// Text or a comment; entities are decoded.
class HtmlCharacterData final : public HtmlNode {
public:
    HtmlCharacterData(Type type, HtmlElement* parent, QString data)
        : HtmlNode(type, parent), data_(std::move(data)) {}

    const QString& data() const { return data_; }

private:
    QString data_;
};

struct HtmlAttribute {
    QString name;                 // lower case, as the parser gives it
    std::optional<QString> value; // entities decoded; none for a bare attribute (<input disabled>)
};

class HtmlElement final : public HtmlNode {
public:
    HtmlElement(HtmlElement* parent, QString tagName)
        : HtmlNode(Type::Element, parent), tagName_(std::move(tagName)) {}

    const QString& tagName() const { return tagName_; }
    const std::vector<HtmlAttribute>& attributes() const { return attributes_; }
    const std::vector<const HtmlNode*>& children() const { return children_; }
    QString outerHTML() const;

private:
    friend class HtmlDocument;

    QString tagName_;
    std::vector<HtmlAttribute> attributes_; // in source order
    std::vector<const HtmlNode*> children_; // elements, text and comments in document order
};

class HtmlDocument {
public:
    HtmlDocument() = default;
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    const HtmlElement* documentElement() const { return root_; }
    const HtmlElement* body() const; // nullptr when none

    // Building, for the parser. A parent of nullptr makes the element the document element.
    HtmlElement* appendElement(HtmlElement* parent, QString tagName);
    HtmlElement* insertFirstElement(HtmlElement* parent, QString tagName);
    void appendCharacterData(HtmlElement* parent, HtmlNode::Type type, QString data);
    static void appendAttribute(HtmlElement* element, HtmlAttribute attribute);

private:
    HtmlElement* root_ = nullptr;
    // Deques keep node addresses stable while the tree grows; the nodes are freed one by one.
    std::deque<HtmlElement> elements_;
    std::deque<HtmlCharacterData> characterData_;
};

// Parses a page as a browser would show it: decoded by its charset (the Content-Type header's,
// then the page's own declaration, else UTF-8 with a Windows-1252 fallback) and always with an
// HTML root holding a HEAD and a BODY (or a FRAMESET), so an empty body gives the blank page
// <HTML><HEAD></HEAD><BODY></BODY></HTML>. Needs no event loop.
std::unique_ptr<HtmlDocument> ParseHtml(const QByteArray& body, const QString& contentType);

} // namespace orvanta
