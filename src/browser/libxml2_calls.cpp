#include "libxml2_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace orvanta {

namespace {

constexpr auto kLibrary = "libxml2.so.2";

[[noreturn]] void Unloadable(const char* reason) {
    std::fprintf(stderr, "%s: error while loading shared libraries: %s\n",
                 program_invocation_short_name, reason);
    std::_Exit(127);
}

template <typename Call> void Resolve(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    if (!call)
        Unloadable(dlerror());
}

LibXml2Calls Load() {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL); // held to the end of the process
    if (!library)
        Unloadable(dlerror());
    // The library sets up its shared state lazily and unguarded: pages parsed on several threads
    // at once as their first use deadlock in its dictionary's lock. Its own set-up, once, here.
    decltype(&xmlInitParser) initParser = nullptr;
    Resolve(library, "xmlInitParser", initParser);
    initParser();
    LibXml2Calls calls{};
    Resolve(library, "htmlNewParserCtxt", calls.newParserContext);
    Resolve(library, "htmlFreeParserCtxt", calls.freeParserContext);
    Resolve(library, "htmlCtxtReadMemory", calls.readMemory);
    Resolve(library, "xmlFreeDoc", calls.freeDocument);
    Resolve(library, "xmlDocGetRootElement", calls.rootElement);
    Resolve(library, "xmlSAX2StartElement", calls.startElement);
    Resolve(library, "xmlStrEqual", calls.sameText);
    Resolve(library, "xmlNodeSetName", calls.setNodeName);
    return calls;
}

} // namespace

const LibXml2Calls& LibXml2() {
    static const LibXml2Calls calls = Load();
    return calls;
}

} // namespace orvanta
