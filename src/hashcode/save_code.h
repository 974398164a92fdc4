#pragma once

#include <QString>
#include <string_view>

namespace orvanta {

// Writes bytes to the file at path, replacing it only once the new content is whole on disk.
// Raises "Cannot create file "%s". %s" (full path, system's reason); an existing file is then
// left as it was.
void SaveCodeFile(const QString& path, std::string_view bytes);

} // namespace orvanta
