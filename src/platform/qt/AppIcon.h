// The application icon: a mouse seen from above with its cable, drawn in code at the sizes
// the window and the About box use (128, 96, 64, 48 and 32 pixels).
#pragma once

#include <QIcon>
#include <QImage>

namespace appicon {

QImage DrawAppIcon(int size);
QIcon MakeAppIcon();

}  // namespace appicon
