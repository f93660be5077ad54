/*
 * Builds a text-only tool button that clicking and tabbing both leave unfocused.
 */
#include "toolkit/speed_button.h"

namespace tk {

SpeedButton::SpeedButton(const QString& caption, QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setText(caption);
}

} // namespace tk
