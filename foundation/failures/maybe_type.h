// MaybeType<Failure, T>: the result of every operation that can fail, holding either its value or
// a Failure, and a failed flag. MaybeType<Failure, void> holds only the failure alternative.
//
//   MaybeType<Failure, std::string> ReadName();
//   auto name = ReadName();
//   if (name.IsFailed())
//       return name.TakeFailure().AddContext("Loading");
//   Use(*name);
//
// Reading the alternative that is not held is a bug (an assertion in debug builds).
#pragma once

#include <cassert>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/failures/failure.h"

namespace Vesk {

template <typename TFailure, typename T>
class [[nodiscard]] MaybeType {
public:
    using ValueType = T;

    // A value-initialised value.
    MaybeType() : failed(false) { new (&storage.value) T(); }
    MaybeType(const T& value) : failed(false) { new (&storage.value) T(value); }
    MaybeType(T&& value) : failed(false) { new (&storage.value) T(std::move(value)); }
    // Constructs the value in place from the arguments.
    template <typename... Args>
    explicit MaybeType(std::in_place_t, Args&&... args) : failed(false)
    {
        new (&storage.value) T(std::forward<Args>(args)...);
    }
    MaybeType(const TFailure& failure) : failed(true) { new (&storage.failure) TFailure(failure); }
    MaybeType(TFailure&& failure) : failed(true)
    {
        new (&storage.failure) TFailure(std::move(failure));
    }

    MaybeType(const MaybeType& other) : failed(other.failed)
    {
        if (failed)
            new (&storage.failure) TFailure(other.storage.failure);
        else
            new (&storage.value) T(other.storage.value);
    }
    MaybeType(MaybeType&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
        : failed(other.failed)
    {
        if (failed)
            new (&storage.failure) TFailure(std::move(other.storage.failure));
        else
            new (&storage.value) T(std::move(other.storage.value));
    }
    MaybeType& operator=(const MaybeType& other)
    {
        if (this != &other) {
            Destroy();
            failed = other.failed;
            if (failed)
                new (&storage.failure) TFailure(other.storage.failure);
            else
                new (&storage.value) T(other.storage.value);
        }
        return *this;
    }
    MaybeType& operator=(MaybeType&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (this != &other) {
            Destroy();
            failed = other.failed;
            if (failed)
                new (&storage.failure) TFailure(std::move(other.storage.failure));
            else
                new (&storage.value) T(std::move(other.storage.value));
        }
        return *this;
    }
    ~MaybeType() { Destroy(); }

    bool IsFailed() const { return failed; }
    bool HasValue() const { return !failed; }
    explicit operator bool() const { return !failed; }

    T& GetValue() &
    {
        assert(!failed);
        return storage.value;
    }
    const T& GetValue() const&
    {
        assert(!failed);
        return storage.value;
    }
    T&& GetValue() &&
    {
        assert(!failed);
        return std::move(storage.value);
    }
    // Moves the value out; the MaybeType keeps a moved-from value.
    T TakeValue()
    {
        assert(!failed);
        return std::move(storage.value);
    }
    T& operator*() & { return GetValue(); }
    const T& operator*() const& { return GetValue(); }
    T* operator->() { return &GetValue(); }
    const T* operator->() const { return &GetValue(); }

    TFailure& GetFailure() &
    {
        assert(failed);
        return storage.failure;
    }
    const TFailure& GetFailure() const&
    {
        assert(failed);
        return storage.failure;
    }
    // Moves the failure out, e.g. to return it from the caller.
    TFailure TakeFailure()
    {
        assert(failed);
        return std::move(storage.failure);
    }

private:
    void Destroy()
    {
        if (failed)
            storage.failure.~TFailure();
        else
            storage.value.~T();
    }

    union Storage {
        Storage() {}
        ~Storage() {}
        T value;
        TFailure failure;
    } storage;
    bool failed;
};

template <typename TFailure>
class [[nodiscard]] MaybeType<TFailure, void> {
public:
    using ValueType = void;

    // Success.
    MaybeType() : failed(false) {}
    MaybeType(const TFailure& failure) : failed(true) { new (&storage.failure) TFailure(failure); }
    MaybeType(TFailure&& failure) : failed(true)
    {
        new (&storage.failure) TFailure(std::move(failure));
    }
    MaybeType(const MaybeType& other) : failed(other.failed)
    {
        if (failed)
            new (&storage.failure) TFailure(other.storage.failure);
    }
    MaybeType(MaybeType&& other) noexcept : failed(other.failed)
    {
        if (failed)
            new (&storage.failure) TFailure(std::move(other.storage.failure));
    }
    MaybeType& operator=(const MaybeType& other)
    {
        if (this != &other) {
            Destroy();
            failed = other.failed;
            if (failed)
                new (&storage.failure) TFailure(other.storage.failure);
        }
        return *this;
    }
    MaybeType& operator=(MaybeType&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            failed = other.failed;
            if (failed)
                new (&storage.failure) TFailure(std::move(other.storage.failure));
        }
        return *this;
    }
    ~MaybeType() { Destroy(); }

    bool IsFailed() const { return failed; }
    bool HasValue() const { return !failed; }
    explicit operator bool() const { return !failed; }

    TFailure& GetFailure() &
    {
        assert(failed);
        return storage.failure;
    }
    const TFailure& GetFailure() const&
    {
        assert(failed);
        return storage.failure;
    }
    TFailure TakeFailure()
    {
        assert(failed);
        return std::move(storage.failure);
    }

private:
    void Destroy()
    {
        if (failed)
            storage.failure.~TFailure();
    }

    union Storage {
        Storage() {}
        ~Storage() {}
        TFailure failure;
    } storage;
    bool failed;
};

}  // namespace Vesk
