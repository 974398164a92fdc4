#pragma once

#include "store_error.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace orvanta::service {

// One parameter of a statement: text, bytes (sent as binary) or NULL.
struct SqlValue {
    static SqlValue Text(std::string value) { return {std::move(value), false, false}; }
    static SqlValue Bytes(std::string value) { return {std::move(value), true, false}; }
    static SqlValue Number(std::int64_t value) { return Text(std::to_string(value)); }
    static SqlValue Null() { return {{}, false, true}; }

    std::string value;
    bool binary = false;
    bool null = false;
};

// A statement's rows, every column in text form.
class SqlRows {
public:
    explicit SqlRows(pg_result* result);
    ~SqlRows();
    SqlRows(SqlRows&& other) noexcept;
    SqlRows(const SqlRows&) = delete;
    SqlRows& operator=(const SqlRows&) = delete;
    SqlRows& operator=(SqlRows&&) = delete;

    int count() const;
    bool isNull(int row, int column) const;
    std::string text(int row, int column) const;
    std::int64_t number(int row, int column) const;
    // A bytea column, from its text form.
    std::string bytes(int row, int column) const;

private:
    pg_result* result_;
};

// One connection, taken from the pool for a few statements in a row (a transaction, a session
// lock). Given back when it goes, unless it broke.
class SqlSession {
public:
    SqlRows run(std::string_view sql, std::initializer_list<SqlValue> parameters = {});

private:
    friend class PostgresDatabase;
    explicit SqlSession(pg_conn* connection) : connection_(connection) {}
    pg_conn* connection_;
};

// A pool of libpq connections to one database, opened as needed. Every statement is sent with
// its values as parameters apart from its text. A connection that broke is dropped, and the next
// statement opens a fresh one: the service comes back by itself once the database does.
class PostgresDatabase {
public:
    // Connects once, so that a wrong address or password is named at start.
    explicit PostgresDatabase(std::string address, std::size_t capacity = 16);
    ~PostgresDatabase();
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    SqlRows run(std::string_view sql, std::initializer_list<SqlValue> parameters = {});
    void withSession(const std::function<void(SqlSession&)>& work);

private:
    struct Finish {
        void operator()(pg_conn* connection) const;
    };
    using Connection = std::unique_ptr<pg_conn, Finish>;
    Connection take();
    void giveBack(Connection connection);
    Connection connect() const;

    const std::string address_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<Connection> idle_;
    std::size_t open_ = 0;
};

} // namespace orvanta::service
