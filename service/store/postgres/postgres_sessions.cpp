#include "postgres_sessions.h"

#include "random_text.h"

namespace orvanta::service {

namespace {

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

PostgresSessions::PostgresSessions(PostgresDatabase& database, std::chrono::minutes lifetime)
    : database_(database), lifetime_(lifetime) {}

std::string PostgresSessions::issue() {
    const std::string id = RandomAlphanumeric(SessionIdLength);
    const std::int64_t expires =
        NowMilliseconds() +
        std::chrono::duration_cast<std::chrono::milliseconds>(lifetime_).count();
    database_.run("INSERT INTO upload_sessions (id, expires_at) VALUES ($1, $2)",
                  {SqlValue::Text(id), SqlValue::Number(expires)});
    return id;
}

bool PostgresSessions::isOpen(const std::string& id) {
    return database_
               .run("SELECT 1 FROM upload_sessions WHERE id = $1 AND expires_at > $2",
                    {SqlValue::Text(id), SqlValue::Number(NowMilliseconds())})
               .count() == 1;
}

bool PostgresSessions::take(const std::string& id) {
    return database_
               .run("DELETE FROM upload_sessions WHERE id = $1 AND expires_at > $2 RETURNING id",
                    {SqlValue::Text(id), SqlValue::Number(NowMilliseconds())})
               .count() == 1;
}

void PostgresSessions::forgetStale() {
    database_.run("DELETE FROM upload_sessions WHERE expires_at <= $1",
                  {SqlValue::Number(NowMilliseconds())});
}

} // namespace orvanta::service
