#pragma once

#include <QString>

namespace orvanta {

// The Referer and Origin header lines (each with its CR LF) a current browser sends with a form
// submitted from formPage to target, under its default referrer policy: the whole address to
// the same origin, the origin alone to another, no Referer from https to plain http (and an
// Origin of "null" then). A page that is not on the web (about:blank) gives no Referer and an
// Origin of "null".
QString SubmissionHeaders(const QString& formPage, const QString& target);

} // namespace orvanta
