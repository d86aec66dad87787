// The framework's small array: {data; count; capacity}. Storage comes from malloc and grows to
// capacity + capacity / 2 + 1 elements. A negative capacity (top bit set) marks borrowed storage,
// which the array uses but never frees. Elements are destroyed before owned storage is freed.
//
// Header-only and free of other foundation headers, so that the framework string can use it too.
// Not thread-safe: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace Vesk {

template <typename T>
struct Array {
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc storage must suit the element");

    static constexpr uint32_t kBorrowedBit = 0x80000000u;

    T* data = nullptr;
    uint32_t count = 0;
    int32_t capacity = 0;  // negative: borrowed storage

    Array() = default;

    // An empty array over caller-owned storage for `storageCapacity` elements; the storage is used
    // until the array has to grow and is never freed by the array.
    Array(T* storage, uint32_t storageCapacity)
        : data(storage), capacity(static_cast<int32_t>(storageCapacity | kBorrowedBit))
    {
    }

    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    Array(Array&& other) noexcept : data(other.data), count(other.count), capacity(other.capacity)
    {
        other.data = nullptr;
        other.count = 0;
        other.capacity = 0;
    }

    Array& operator=(Array&& other) noexcept
    {
        if (this != &other) {
            Release();
            data = std::exchange(other.data, nullptr);
            count = std::exchange(other.count, 0);
            capacity = std::exchange(other.capacity, 0);
        }
        return *this;
    }

    // Destroys every element, then frees the storage when it is owned.
    ~Array() { Release(); }

    // Element room, without the borrowed mark.
    uint32_t Capacity() const { return static_cast<uint32_t>(capacity) & ~kBorrowedBit; }
    bool OwnsStorage() const { return capacity >= 0; }

    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](uint32_t index) { return data[index]; }
    const T& operator[](uint32_t index) const { return data[index]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

    // Appends the element, growing the storage when it is full. Moving an owned pointer in leaves
    // the source null.
    void PushBack(T&& value)
    {
        if (count == Capacity())
            Grow();
        new (data + count) T(std::move(value));
        ++count;
    }

    void PushBack(const T& value)
    {
        if (count == Capacity()) {
            T copy(value);  // the value may live in this array's storage
            Grow();
            new (data + count) T(std::move(copy));
        } else {
            new (data + count) T(value);
        }
        ++count;
    }

    // Destroys every element and sets the size to 0, keeping the storage.
    void clear()
    {
        for (uint32_t i = 0; i < count; ++i)
            data[i].~T();
        count = 0;
    }

    // Enlarges the storage to capacity + capacity / 2 + 1 elements.
    void Grow()
    {
        const uint64_t room = Capacity();
        const uint64_t grown = room + room / 2 + 1;
        MoveTo(grown > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(grown));
    }

    // Makes room for exactly `wanted` elements when the capacity is below it; otherwise nothing.
    void Reserve(uint32_t wanted)
    {
        if (Capacity() < wanted)
            MoveTo(wanted);
    }

private:
    void MoveTo(uint32_t newCapacity)
    {
        if (newCapacity <= count || newCapacity > 0x7FFFFFFFu)
            throw std::bad_alloc();
        T* storage = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(newCapacity)));
        if (storage == nullptr)
            throw std::bad_alloc();
        for (uint32_t i = 0; i < count; ++i) {
            new (storage + i) T(std::move(data[i]));
            data[i].~T();
        }
        if (OwnsStorage())
            std::free(data);
        data = storage;
        capacity = static_cast<int32_t>(newCapacity);
    }

    void Release()
    {
        clear();
        if (OwnsStorage())
            std::free(data);
        data = nullptr;
        capacity = 0;
    }
};

}  // namespace Vesk
