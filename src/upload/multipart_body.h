#pragma once

#include "request_body.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

struct FormField {
    std::string name;
    std::string value; // for a file field: the file's path
};

struct FormLists {
    std::vector<FormField> fields;
    std::vector<FormField> files;
};

// Pairs names with values, and file field names with paths. Unequal lengths raise the post's
// length errors, the plain fields' first.
FormLists PairFormLists(const std::vector<std::string>& names,
                        const std::vector<std::string>& values,
                        const std::vector<std::string>& fileNames,
                        const std::vector<std::string>& fileValues);

struct MultipartPost {
    // Plain parts, file parts and the close delimiter with its CR LF, nothing after it. A file's
    // bytes are a region of the file, read while the body is sent.
    RequestBody body;
    std::string headers; // the Content-Type line naming the boundary, with its CR LF
    std::string boundary;
};

// The multipart/form-data request. The fixed boundary is replaced for this post when a value,
// a name or a file holds it (each file is read once for that, a slice at a time, before
// anything is sent). Names and file names are escaped as browsers do; a file goes by its name
// without folders. A file that cannot be opened or read raises an error naming its path and the
// system's reason.
MultipartPost BuildMultipartPost(const FormLists& lists);

// The filename a file part sends for a file's path: its name without folders, escaped as
// browsers escape it.
std::string SentFileName(std::string_view path);

// The body's bytes in one string, files read: for a client that must hold them all (a load
// test's), and for checks. Raises a file's read error.
std::string BodyBytes(const RequestBody& body);

} // namespace orvanta
