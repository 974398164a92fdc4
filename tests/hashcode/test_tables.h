#pragma once

#include <string>

namespace orvanta {

// The standard table, which the codec's cases are written in whatever table the build carries,
// and another build's table: other characters, in another order, some of them special in HTML.
inline const std::string kStandardTable =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline const std::string kOtherTable =
    "0123456789<>abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

} // namespace orvanta
