#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The small rules of protocol text, in bytes, for every layer of the client: what is a digit,
// how names compare, how numbers, %XX escapes and base64 read and write. Only ASCII has case
// and digits here; other bytes are themselves.

bool IsAsciiDigit(char c);
bool IsHexDigit(char c);
char AsciiLower(char c);

// Equal but for the case of ASCII letters, as header names, tokens and extensions compare.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// Without the spaces and tabs at either end, as a field's value is read.
std::string_view TrimAsciiSpace(std::string_view text);

// A whole decimal number: digits only (no sign, space or fraction), at most `largest`.
std::optional<uint64_t> ParseDecimal(std::string_view text,
                                     uint64_t largest = std::numeric_limits<uint64_t>::max());

// Two lower-case hex digits a byte.
std::string HexText(std::string_view bytes);

// Each byte that `keep` refuses as %XX, in upper-case hex.
std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char byte));
// Every %XX as its byte; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

// Base64 of RFC 4648: the standard table, padded.
std::string Base64(std::string_view bytes);
// Nothing unless the text is that: no foreign character, no wrong padding; the padding may be
// left off, as HTTP's structured fields allow.
std::optional<std::string> FromBase64(std::string_view text);

} // namespace orvanta
