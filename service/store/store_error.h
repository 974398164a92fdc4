#pragma once

#include "kind_error.h"

namespace orvanta::service {

// Why the store did not do what it was asked.
enum class StoreFailureKind {
    // A peer the files live on (the object store, the database) failed or did not answer: the
    // request gets a 503, and the next one tries the peer afresh.
    Unavailable,
    // The object store did not answer within its time: as Unavailable, but not asked again at once.
    Stalled,
    // The peer answered that it would not carry the request out: nothing of it took effect.
    Refused,
    // The object store has no such multipart upload: completed or abandoned already.
    NoSuchUpload,
    // The catalog was lost between a commit and its answer: the rows may be in or not.
    InDoubt,
    // The object store takes no more bytes: it said so, or it answers reads while a write stalls,
    // as a full Ceph does. The upload gets a 507.
    Full,
    // The service's own data folder or index failed: the service's fault, a 500.
    Failed,
};

// The store's one error: its kind, and a sentence for the service's log naming what failed.
using StoreError = KindError<StoreFailureKind>;

// A peer's failure (every kind but Failed): the request may go again once the peer is back.
inline bool ByPeer(const StoreError& error) {
    return error.kind() != StoreFailureKind::Failed;
}

} // namespace orvanta::service
