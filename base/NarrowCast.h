#pragma once
// Converts an integer to a narrower type, or throws std::runtime_error
// "narrow_cast<>() failed" when the value does not survive the trip
// (it would change, or change its sign).
#include <stdexcept>
#include <type_traits>

template <class To, class From>
To narrow_cast(From value) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>, "integers only");
    const To result = static_cast<To>(value);
    const bool signChanged = std::is_signed_v<To> != std::is_signed_v<From> && ((result < To{}) != (value < From{}));
    if (static_cast<From>(result) != value || signChanged) {
        throw std::runtime_error("narrow_cast<>() failed");
    }
    return result;
}
