#pragma once

#include <QToolButton>

namespace tk {

/// A push button that never takes the keyboard focus: clicking it leaves the focus and the
/// text selection of the other controls alone.
class SpeedButton : public QToolButton {
    Q_OBJECT
public:
    SpeedButton(const QString& caption, QWidget* parent);
};

} // namespace tk
