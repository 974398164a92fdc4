#include "s3_answer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <ctime>
#include <memory>

namespace orvanta::service {

namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// Nothing from the network is fetched or expanded: no entities, no external subsets.
Document Parse(std::string_view xml) {
    return Document(xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

const xmlNode* Child(const xmlNode* parent, const char* name) {
    for (const xmlNode* node = parent ? parent->children : nullptr; node; node = node->next) {
        if (Named(node, name))
            return node;
    }
    return nullptr;
}

std::string Text(const xmlNode* node) {
    if (!node)
        return {};
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
    return content ? reinterpret_cast<const char*>(content.get()) : "";
}

const xmlNode* Root(const Document& document, const char* name) {
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    return root && Named(root, name) ? root : nullptr;
}

// S3 times are UTC in ISO 8601 with milliseconds: 2024-05-01T12:30:05.123Z.
std::int64_t Milliseconds(const std::string& time) {
    std::tm parts{};
    int milliseconds = 0;
    if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &milliseconds) < 6)
        return 0;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return std::int64_t(timegm(&parts)) * 1000 + milliseconds;
}

} // namespace

S3Refusal ReadS3Refusal(std::string_view xml) {
    const Document document = Parse(xml);
    const xmlNode* error = Root(document, "Error");
    if (!error)
        return {};
    return {Text(Child(error, "Code")), Text(Child(error, "Message"))};
}

std::string ReadS3UploadId(std::string_view xml) {
    const Document document = Parse(xml);
    return Text(Child(Root(document, "InitiateMultipartUploadResult"), "UploadId"));
}

S3Listing ReadS3Listing(std::string_view xml) {
    const Document document = Parse(xml);
    const xmlNode* result = Root(document, "ListBucketResult");
    S3Listing listing;
    for (const xmlNode* node = result ? result->children : nullptr; node; node = node->next) {
        if (Named(node, "Contents"))
            listing.objects.push_back(
                {Text(Child(node, "Key")), Milliseconds(Text(Child(node, "LastModified")))});
    }
    if (Text(Child(result, "IsTruncated")) == "true")
        listing.nextContinuation = Text(Child(result, "NextContinuationToken"));
    return listing;
}

std::string S3CompletionBody(const std::vector<std::string>& partTags) {
    const Document document(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* root = xmlNewNode(nullptr, BAD_CAST "CompleteMultipartUpload");
    xmlDocSetRootElement(document.get(), root);
    for (std::size_t i = 0; i < partTags.size(); ++i) {
        xmlNode* part = xmlNewChild(root, nullptr, BAD_CAST "Part", nullptr);
        xmlNewTextChild(part, nullptr, BAD_CAST "PartNumber",
                        BAD_CAST std::to_string(i + 1).c_str());
        xmlNewTextChild(part, nullptr, BAD_CAST "ETag", BAD_CAST partTags[i].c_str());
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.get(), &text, &size);
    std::unique_ptr<xmlChar, decltype(xmlFree)> owned(text, xmlFree);
    return text ? std::string(reinterpret_cast<const char*>(text), std::size_t(size)) : "";
}

} // namespace orvanta::service
