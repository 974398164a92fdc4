#include "library_warm_up.h"

#include "transfer_client.h"

namespace orvanta {

LibraryWarmUp::LibraryWarmUp(bool wanted) {
    if (!wanted)
        return;
    thread_ = std::thread([] { PrepareTransferLibrary(); });
}

LibraryWarmUp::~LibraryWarmUp() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace orvanta
