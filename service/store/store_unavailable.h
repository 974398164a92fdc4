#pragma once

#include <stdexcept>

namespace orvanta::service {

// A peer the files live on (the object store, the database) failed or did not answer: the
// request gets a 503, and the next one tries the peer afresh.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The object store takes no more bytes: it said so, or it answers reads while a write stalls,
// as a full Ceph does. The upload gets a 507.
class StoreFull : public StoreUnavailable {
public:
    using StoreUnavailable::StoreUnavailable;
};

} // namespace orvanta::service
