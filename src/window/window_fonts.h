#pragma once

#include <QFont>

namespace harvester {

// The form's font: "MS Sans Serif" at 8 points, the face its fixed buttons were measured in.
// Where the system lacks it, a stand-in of about its width that has Cyrillic, Liberation Sans
// (the window's package depends on it) or DejaVu Sans; fontconfig's sans-serif comes last.
QFont form_font();

// The boxes and the file dialog are windows of their own and take the application's font, not
// the form's. Where that resolves to a fixed-pitch face, as fontconfig's sans-serif does when the
// package's Liberation fonts are the only ones installed, the application's font becomes the
// stand-in's proportional face at its own size; a proportional desktop font stays as it is.
void use_a_proportional_application_font();

} // namespace harvester
