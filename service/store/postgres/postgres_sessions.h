#pragma once

#include "postgres_database.h"
#include "upload_sessions.h"

#include <chrono>
#include <string>

namespace orvanta::service {

// Upload sessions in PostgreSQL: a page served by one node is good for a post to any other, and
// a session is taken exactly once however many nodes race for it.
class PostgresSessions : public UploadSessions {
public:
    // The table is made by PostgresIndex.
    explicit PostgresSessions(PostgresDatabase& database,
                              std::chrono::minutes lifetime = std::chrono::hours(3));

    std::string issue() override;
    bool isOpen(const std::string& id) override;
    bool take(const std::string& id) override;
    void forgetStale() override;

private:
    PostgresDatabase& database_;
    const std::chrono::minutes lifetime_;
};

} // namespace orvanta::service
