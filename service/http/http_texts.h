#pragma once

#include <string_view>

// The sentences of the refusals the server and the field parsers give themselves. None holds an
// apostrophe: the client reads the answer's payload from the first apostrophe of the page.
namespace orvanta::service::texts {

inline constexpr std::string_view MalformedBody = "The upload body is malformed.";
inline constexpr std::string_view TruncatedBody = "The upload body ended before its last boundary.";
inline constexpr std::string_view BadTarget = "The address of this request is malformed.";
inline constexpr std::string_view FramingInDoubt =
    "The request gives its body length more than once, or both a length and chunks.";
inline constexpr std::string_view ServiceFault = "The service failed to answer this request.";

} // namespace orvanta::service::texts
