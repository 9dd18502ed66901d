#include "db/error.hpp"

namespace tarnvik::db {

DbError DbError::sqlite(int code, std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Sqlite;
    e.code_ = code & 0xff;
    e.extended_code_ = code;
    e.message_ = std::move(message);
    return e;
}

DbError DbError::pool(std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Pool;
    e.message_ = std::move(message);
    return e;
}

DbError DbError::io(std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Io;
    e.message_ = std::move(message);
    return e;
}

DbError DbError::caused_by(std::string message, Error cause) {
    DbError e;
    e.kind_ = DbErrorKind::Cause;
    e.message_ = std::move(message);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error DbError::to_error() const {
    if (cause_) return Error(message_, *cause_);
    return Error(message_);
}

}  // namespace tarnvik::db
