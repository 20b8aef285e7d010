#include "window/window_fonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QString>
#include <QStringList>

namespace harvester {

namespace {

const QString design_face = QStringLiteral("MS Sans Serif");

QStringList stand_in_faces()
{
    return {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
}

} // namespace

QFont form_font()
{
    QFont::insertSubstitutions(design_face, stand_in_faces());
    QFont font(design_face);
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void use_a_proportional_application_font()
{
    QFont font = QApplication::font();
    if (!QFontInfo(font).fixedPitch())
        return;
    font.setFamilies(stand_in_faces());
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

} // namespace harvester
