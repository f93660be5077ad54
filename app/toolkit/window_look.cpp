/*
 * Fixes the window's size, then sets its font and a palette whose Window role takes the Button
 * colour, which autofill paints as background.
 */
#include "toolkit/window_look.h"

#include <QFont>
#include <QPalette>
#include <QWidget>

namespace tk {

void applyWindowLook(QWidget* window, QSize size) {
    window->setFixedSize(size);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    window->setFont(font);
    QPalette face = window->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    window->setPalette(face);
    window->setAutoFillBackground(true);
}

} // namespace tk
