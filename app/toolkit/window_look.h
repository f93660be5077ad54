#pragma once

#include <QSize>

class QWidget;

namespace tk {

/// The look every window of the programs shares: a fixed size, Tahoma at 11 pixels and
/// the button-face background. The controls inherit the font and the palette.
void applyWindowLook(QWidget* window, QSize size);

} // namespace tk
