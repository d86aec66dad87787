// RemoteValueEquality<T, void>: the default equality of the watched values (remote and computed
// values), the check that keeps chains of observers quiet when a value is delivered or computed
// again with the same content. CreateFunction() returns it as a function of two T:
// - floating-point numbers: equal when == holds or when both are NaN (a NaN differs from every
//   number, so a change to or from NaN is told);
// - every other type: its own ==, which is value equality for scalars and texts, deep equality
//   for BindingProperty, element-wise equality for containers and the record's own equality for
//   records (plugin-framework/records/ gives them one from their description).
// A plug-in specialises RemoteValueEquality<Record, void> for a record that compares otherwise.
#pragma once

#include <cmath>
#include <functional>
#include <type_traits>

namespace Vesk::Client {

template <typename T, typename Enable = void>
struct RemoteValueEquality {
    static std::function<bool(const T&, const T&)> CreateFunction()
    {
        return [](const T& a, const T& b) { return static_cast<bool>(a == b); };
    }
};

template <typename T>
struct RemoteValueEquality<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static std::function<bool(const T&, const T&)> CreateFunction()
    {
        return [](const T& a, const T& b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    }
};

}  // namespace Vesk::Client
