#include "s3_answer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <ctime>
#include <memory>
#include <optional>

namespace orvanta::service {

namespace {

// libxml2 sets up its shared state lazily and unguarded, and the store's answers are read and
// written on several threads: its own set-up runs once, before main.
[[maybe_unused]] const bool kLibraryReady = (xmlInitParser(), true);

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

std::string Dumped(const Document& document) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.get(), &text, &size);
    std::unique_ptr<xmlChar, decltype(xmlFree)> owned(text, xmlFree);
    return text ? std::string(reinterpret_cast<const char*>(text), std::size_t(size)) : "";
}

// A rule's prefix: in its filter, or in the rule itself in the older form. Nothing when the rule
// filters on more than a prefix.
std::optional<std::string> RulePrefix(const xmlNode* rule) {
    const xmlNode* filter = Child(rule, "Filter");
    if (!filter)
        return Text(Child(rule, "Prefix"));
    if (Child(filter, "And") || Child(filter, "Tag"))
        return std::nullopt;
    return Text(Child(filter, "Prefix"));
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

std::string S3DeleteBody(const std::vector<std::string>& keys) {
    const Document document(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* root = xmlNewNode(nullptr, BAD_CAST "Delete");
    xmlDocSetRootElement(document.get(), root);
    xmlNewTextChild(root, nullptr, BAD_CAST "Quiet", BAD_CAST "true");
    for (const std::string& key : keys) {
        xmlNode* object = xmlNewChild(root, nullptr, BAD_CAST "Object", nullptr);
        xmlNewTextChild(object, nullptr, BAD_CAST "Key", BAD_CAST key.c_str());
    }
    return Dumped(document);
}

std::optional<std::vector<std::string>> ReadS3DeleteFailures(std::string_view xml) {
    const Document document = Parse(xml);
    const xmlNode* result = Root(document, "DeleteResult");
    if (!result)
        return std::nullopt;
    std::vector<std::string> keys;
    for (const xmlNode* node = result ? result->children : nullptr; node; node = node->next) {
        if (Named(node, "Error") && Text(Child(node, "Code")) != "NoSuchKey")
            keys.push_back(Text(Child(node, "Key")));
    }
    return keys;
}

std::string S3CompletionBody(const std::vector<S3Part>& parts) {
    const Document document(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode* root = xmlNewNode(nullptr, BAD_CAST "CompleteMultipartUpload");
    xmlDocSetRootElement(document.get(), root);
    for (const S3Part& each : parts) {
        xmlNode* part = xmlNewChild(root, nullptr, BAD_CAST "Part", nullptr);
        xmlNewTextChild(part, nullptr, BAD_CAST "PartNumber",
                        BAD_CAST std::to_string(each.number).c_str());
        xmlNewTextChild(part, nullptr, BAD_CAST "ETag", BAD_CAST each.tag.c_str());
    }
    return Dumped(document);
}

bool AbortsIncompleteUploads(std::string_view lifecycle, std::string_view prefix, int days) {
    const Document document = Parse(lifecycle);
    const xmlNode* rules = Root(document, "LifecycleConfiguration");
    for (const xmlNode* rule = rules ? rules->children : nullptr; rule; rule = rule->next) {
        if (!Named(rule, "Rule") || Text(Child(rule, "Status")) != "Enabled")
            continue;
        const std::string after =
            Text(Child(Child(rule, "AbortIncompleteMultipartUpload"), "DaysAfterInitiation"));
        int ruleDays = 0;
        const auto [end, error] =
            std::from_chars(after.data(), after.data() + after.size(), ruleDays);
        if (after.empty() || error != std::errc() || end != after.data() + after.size() ||
            ruleDays > days)
            continue;
        const auto rulePrefix = RulePrefix(rule);
        if (rulePrefix && prefix.starts_with(*rulePrefix))
            return true;
    }
    return false;
}

std::string WithAbortRule(std::string_view lifecycle, std::string_view prefix, int days) {
    Document document = lifecycle.empty() ? Document() : Parse(lifecycle);
    xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root || !Named(root, "LifecycleConfiguration")) {
        document.reset(xmlNewDoc(BAD_CAST "1.0"));
        root = xmlNewNode(nullptr, BAD_CAST "LifecycleConfiguration");
        xmlSetNs(root, xmlNewNs(root, BAD_CAST "http://s3.amazonaws.com/doc/2006-03-01/", nullptr));
        xmlDocSetRootElement(document.get(), root);
    }
    xmlNs* space = root->ns;
    xmlNode* rule = xmlNewChild(root, space, BAD_CAST "Rule", nullptr);
    xmlNewTextChild(rule, space, BAD_CAST "ID", BAD_CAST "orvanta-abort-incomplete-uploads");
    xmlNode* filter = xmlNewChild(rule, space, BAD_CAST "Filter", nullptr);
    xmlNewTextChild(filter, space, BAD_CAST "Prefix", BAD_CAST std::string(prefix).c_str());
    xmlNewTextChild(rule, space, BAD_CAST "Status", BAD_CAST "Enabled");
    xmlNode* abort = xmlNewChild(rule, space, BAD_CAST "AbortIncompleteMultipartUpload", nullptr);
    xmlNewTextChild(abort, space, BAD_CAST "DaysAfterInitiation",
                    BAD_CAST std::to_string(days).c_str());
    return Dumped(document);
}

} // namespace orvanta::service
