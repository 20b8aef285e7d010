#pragma once

#include <QString>

namespace harvester {

// The title of the message and error boxes, from the program file's name: no folder, nothing
// from the first "." on, every letter after the first in lower case, the first one unchanged.
// VivodavEdiz.exe gives Vivodavediz.
QString application_title(const QString& program_file);

} // namespace harvester
