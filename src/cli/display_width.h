#pragma once

#include <QString>

namespace orvanta {

// Columns as a terminal counts them: two for a wide character (CJK, most emoji), none for a
// combining mark, one for the rest. A string's length in characters is neither: a CJK name counted
// as one column a character wrapped its progress line and broke the redraw.
int DisplayWidth(const QString& text);

// The text in at most `columns` columns: whole when it fits, otherwise its start and its end
// around "…", so that both a name's stem and its extension stay visible. A character and its
// combining marks are never parted; a wide character that would overrun is left out.
QString MiddleShortened(const QString& text, int columns);

// The text's first characters that fit in `columns` columns.
QString LeftFitted(const QString& text, int columns);

} // namespace orvanta
