#include "window/application_title.h"

#include <QFileInfo>

namespace harvester {

// Builds the box title from the program path.
QString application_title(const QString& program_file)
{
    QString name = QFileInfo(program_file).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    // A name with nothing before its first dot is returned empty.
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

} // namespace harvester
