#pragma once

#include "postgres_database.h"

#include <chrono>
#include <string>

namespace orvanta::service {

// Upload sessions in PostgreSQL: a page served by one node is good for a post to any other, and
// a session is taken exactly once however many nodes race for it.
class PostgresSessions {
public:
    // The table is made by PostgresIndex.
    explicit PostgresSessions(PostgresDatabase& database,
                              std::chrono::minutes lifetime = std::chrono::hours(3));

    std::string issue();
    bool isOpen(const std::string& id);
    // Closes the session; false when it was not open.
    bool take(const std::string& id);
    // Forgets the sessions whose time ran out.
    void forgetStale();

private:
    PostgresDatabase& database_;
    const std::chrono::minutes lifetime_;
};

} // namespace orvanta::service
