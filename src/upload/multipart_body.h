#pragma once

#include <QByteArray>
#include <string>
#include <vector>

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
    QByteArray postData; // the body followed by one zero byte
    std::string headers; // the Content-Type line naming the boundary, with its CR LF
    std::string boundary;
};

// The multipart/form-data request: plain parts, file parts (the file read once, straight into
// the body, so the body costs little more than the files), the close delimiter. The fixed
// boundary is replaced for this post when a value or a file holds it. Names and file names are
// escaped as browsers do; a file goes by its name without folders. A file that cannot be opened
// or read raises an error naming its path and the system's reason.
MultipartPost BuildMultipartPost(const FormLists& lists);
