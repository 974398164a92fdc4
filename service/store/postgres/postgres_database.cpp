#include "postgres_database.h"

#include "filled_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace orvanta::service {

namespace {

// A database that answers nothing for this long counts as gone, whether it is down or stalled.
constexpr auto kAnswerTime = std::chrono::seconds(15);

struct ResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

std::string ErrorOf(pg_conn* connection) {
    // One line for the log: libpq breaks its messages over several.
    std::string text;
    for (const char c : std::string_view(PQerrorMessage(connection))) {
        if (c == '\n' || c == '\t') {
            if (!text.empty() && text.back() != ' ')
                text += ' ';
        } else {
            text += c;
        }
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Waits for the socket until the deadline; false once it has passed.
bool Await(pg_conn* connection, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd watched{PQsocket(connection), events, 0};
    return ::poll(&watched, 1, int(left.count())) > 0;
}

// Sends the statement and collects its last result, within kAnswerTime. Raises StoreError (Refused
// when the database would not carry it out), leaving the connection bad when it could not be used
// to the end.
Result Execute(pg_conn* connection, std::string_view sql,
               std::initializer_list<SqlValue> parameters) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const SqlValue& parameter : parameters) {
        values.push_back(parameter.null ? nullptr : parameter.value.data());
        lengths.push_back(int(parameter.value.size()));
        formats.push_back(parameter.binary ? 1 : 0);
    }
    const std::string text(sql);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    if (!PQsendQueryParams(connection, text.c_str(), int(values.size()), nullptr, values.data(),
                           lengths.data(), formats.data(), 0))
        throw StoreError(StoreFailureKind::Unavailable,
                         Filled(store_texts::DatabaseNotTaken, ErrorOf(connection)));
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed == 0)
            break;
        if (flushed < 0 || !Await(connection, POLLOUT, deadline))
            throw StoreError(StoreFailureKind::Unavailable, store_texts::DatabaseNotTakenInTime);
    }
    Result last;
    for (;;) {
        while (PQisBusy(connection)) {
            if (!Await(connection, POLLIN, deadline))
                throw StoreError(StoreFailureKind::Unavailable,
                                 store_texts::DatabaseNoAnswerInTime);
            if (!PQconsumeInput(connection))
                throw StoreError(StoreFailureKind::Unavailable,
                                 Filled(store_texts::DatabaseBroke, ErrorOf(connection)));
        }
        Result result(PQgetResult(connection));
        if (!result)
            break;
        last = std::move(result);
    }
    if (!last)
        throw StoreError(StoreFailureKind::Unavailable, store_texts::DatabaseAnsweredNothing);
    const ExecStatusType status = PQresultStatus(last.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw StoreError(StoreFailureKind::Refused,
                         Filled(store_texts::DatabaseRefused, PQresultErrorMessage(last.get())));
    return last;
}

} // namespace

SqlRows::SqlRows(pg_result* result) : result_(result) {}
SqlRows::~SqlRows() {
    PQclear(result_);
}
SqlRows::SqlRows(SqlRows&& other) noexcept : result_(other.result_) {
    other.result_ = nullptr;
}

int SqlRows::count() const {
    return PQntuples(result_);
}
bool SqlRows::isNull(int row, int column) const {
    return PQgetisnull(result_, row, column);
}
std::string SqlRows::text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       std::size_t(PQgetlength(result_, row, column)));
}
std::int64_t SqlRows::number(int row, int column) const {
    return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}
std::string SqlRows::bytes(int row, int column) const {
    std::size_t length = 0;
    unsigned char* raw = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row, column)), &length);
    if (!raw)
        throw std::bad_alloc();
    std::string value(reinterpret_cast<const char*>(raw), length);
    PQfreemem(raw);
    return value;
}

SqlRows SqlSession::run(std::string_view sql, std::initializer_list<SqlValue> parameters) {
    return SqlRows(Execute(connection_, sql, parameters).release());
}

void PostgresDatabase::Finish::operator()(pg_conn* connection) const {
    PQfinish(connection);
}

PostgresDatabase::PostgresDatabase(std::string address, std::size_t capacity)
    : address_(std::move(address)), capacity_(capacity) {
    Connection first = connect();
    open_ = 1;
    giveBack(std::move(first));
}

PostgresDatabase::~PostgresDatabase() = default;

PostgresDatabase::Connection PostgresDatabase::connect() const {
    // The address's own settings win over these defaults.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "orvanta-service", address_.c_str(), nullptr};
    Connection connection(PQconnectdbParams(keywords, values, 1));
    if (!connection)
        throw std::bad_alloc();
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw StoreError(StoreFailureKind::Unavailable,
                         Filled(store_texts::DatabaseUnreachable, ErrorOf(connection.get())));
    // The server's notices ("relation already exists, skipping") are no news to the operator.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    return connection;
}

PostgresDatabase::Connection PostgresDatabase::take() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty() || open_ < capacity_; });
    if (!idle_.empty()) {
        Connection connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
    }
    ++open_;
    lock.unlock();
    try {
        return connect();
    } catch (...) {
        lock.lock();
        --open_;
        returned_.notify_one();
        throw;
    }
}

void PostgresDatabase::giveBack(Connection connection) {
    std::lock_guard lock(mutex_);
    // A connection left mid-statement or broken is not handed out again.
    if (PQstatus(connection.get()) == CONNECTION_OK &&
        PQtransactionStatus(connection.get()) == PQTRANS_IDLE) {
        idle_.push_back(std::move(connection));
    } else {
        connection.reset();
        --open_;
    }
    returned_.notify_one();
}

SqlRows PostgresDatabase::run(std::string_view sql, std::initializer_list<SqlValue> parameters) {
    std::optional<SqlRows> rows;
    withSession([&](SqlSession& session) { rows.emplace(session.run(sql, parameters)); });
    return std::move(*rows);
}

void PostgresDatabase::withSession(const std::function<void(SqlSession&)>& work) {
    Connection connection = take();
    SqlSession session(connection.get());
    try {
        work(session);
    } catch (...) {
        // After a failure the connection may be mid-statement, inside a transaction or holding
        // a session lock: it is closed, which lets go of all that.
        connection.reset();
        giveBack(std::move(connection));
        throw;
    }
    giveBack(std::move(connection));
}

} // namespace orvanta::service
