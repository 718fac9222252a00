#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace quilldara::test {

namespace detail {

template<typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<> captureOutcome(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

} // namespace detail

// Runs `task` to its end in a nested event loop and returns its value or rethrows its exception.
// Use it instead of QCoro::waitFor, which (QCoro 0.8) never returns when the task throws.
template<typename T> T runTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureOutcome(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(detail::captureOutcome(std::move(task), &value, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

// The exception of type E that `task` fails with. A success or another exception is a test failure
// (naming what happened instead) and gives std::nullopt.
template<typename E, typename T> std::optional<E> expectFailure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "the task succeeded; expected " << typeid(E).name();
    } catch (const E &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "the task failed with " << typeid(error).name() << " (" << error.what() << "); expected "
                      << typeid(E).name();
    } catch (...) {
        ADD_FAILURE() << "the task failed with an unknown exception; expected " << typeid(E).name();
    }
    return std::nullopt;
}

} // namespace quilldara::test
