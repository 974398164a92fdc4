#pragma once

#include <stdexcept>

namespace orvanta::service {

// A peer the files live on (the object store, the database) failed or did not answer: the
// request gets a 503, and the next one tries the peer afresh.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orvanta::service
