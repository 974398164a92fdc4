#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>

namespace orvanta {

// The calls of libxml2 the page parser makes, the library loaded at the first page: a download
// from the command line parses none, and the library with its own set-up cost each of its
// starts half a millisecond (a 1 MiB download takes 15).
struct LibXml2Calls {
    decltype(&htmlNewParserCtxt) newParserContext;
    decltype(&htmlFreeParserCtxt) freeParserContext;
    decltype(&htmlCtxtReadMemory) readMemory;
    decltype(&xmlFreeDoc) freeDocument;
    decltype(&xmlDocGetRootElement) rootElement;
    decltype(&xmlSAX2StartElement) startElement;
    decltype(&xmlStrEqual) sameText;
    decltype(&xmlNodeSetName) setNodeName;
};

// Loads the library on the first call. Where it cannot be loaded the program ends as the
// dynamic loader would have ended it at start: with its message, status 127.
const LibXml2Calls& LibXml2();

} // namespace orvanta
