#pragma once

#include <string_view>

// The sentences of the refusals the server and the field parsers give themselves, and of the
// server's own failures. No refusal holds an apostrophe: the client reads the answer's payload
// from the first apostrophe of the page.
namespace orvanta::service::texts {

inline constexpr std::string_view MalformedBody = "The upload body is malformed.";
inline constexpr std::string_view TruncatedBody = "The upload body ended before its last boundary.";
inline constexpr std::string_view BadTarget = "The address of this request is malformed.";
inline constexpr std::string_view FramingInDoubt =
    "The request gives its body length more than once, or both a length and chunks.";
inline constexpr std::string_view ServiceFault = "The service failed to answer this request.";

// Why the server cannot start or answer, for whoever starts the service and its log.
inline constexpr std::string_view CannotListen = "Cannot listen on %1: %2";
inline constexpr std::string_view AddressNotUsable = "address not usable";
inline constexpr std::string_view CannotWaitForConnections = "Cannot wait for connections: %1";
inline constexpr std::string_view CannotAnswerFromFile = "Cannot answer from a file: %1";
inline constexpr std::string_view CannotMakeResponse = "Cannot make a response";
inline constexpr std::string_view NoTlsInBuild = "This build of libmicrohttpd cannot serve https";
inline constexpr std::string_view CannotStartServer = "Cannot start the HTTP server on %1%2";
inline constexpr std::string_view KeyNotCertificates = " (is the TLS key the certificate's?)";

} // namespace orvanta::service::texts
