/*
 * Builds the tree of a page: each call creates a node inside the document's own storage, then
 * links its address into the parent's child list. Returned pointers therefore live exactly as long
 * as the document.
 */
#include "html_document.h"

namespace orvanta {

// Looks only at direct children of the root and returns the first match, so a frameset page
// without a body gives nullptr.
const HtmlElement* HtmlDocument::body() const {
    if (root_ == nullptr)
        return nullptr;
    for (const HtmlNode* child : root_->children()) {
        if (child->type() == HtmlNode::Type::Element &&
            static_cast<const HtmlElement*>(child)->tagName() == u"body")
            return static_cast<const HtmlElement*>(child);
    }
    return nullptr;
}

HtmlElement* HtmlDocument::appendElement(HtmlElement* parent, QString tagName) {
    HtmlElement* element = &elements_.emplace_back(parent, std::move(tagName));
    if (parent == nullptr)
        root_ = element;
    else
        parent->children_.push_back(element);
    return element;
}

// Unlike appendElement, this needs a parent that is not null. Existing children move back one
// place.
HtmlElement* HtmlDocument::insertFirstElement(HtmlElement* parent, QString tagName) {
    HtmlElement* element = &elements_.emplace_back(parent, std::move(tagName));
    parent->children_.insert(parent->children_.begin(), element);
    return element;
}

void HtmlDocument::appendCharacterData(HtmlElement* parent, HtmlNode::Type type, QString data) {
    parent->children_.push_back(&characterData_.emplace_back(type, parent, std::move(data)));
}

void HtmlDocument::appendAttribute(HtmlElement* element, HtmlAttribute attribute) {
    element->attributes_.push_back(std::move(attribute));
}

} // namespace orvanta
