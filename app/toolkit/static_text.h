#pragma once

#include <QLabel>

namespace tk {

/// A static text: fixed size with its alignment, or sizing itself to its text. Plain text,
/// never rich text.
class StaticText : public QLabel {
    Q_OBJECT
public:
    enum class Size { Fixed, ToText };
    StaticText(const QString& text, Qt::Alignment alignment, Size size, QWidget* parent);

    /// Replaces the shown text; an auto-sized one takes the size of the new text.
    void setText(const QString& text);

    /// Ties the text to the heading shown above it, for a screen reader: the heading labels
    /// it (a labelled-by relation) and its text is the description, so that the value, which
    /// stays the accessible name, is announced together with what it is.
    void setHeading(QLabel* heading);

private:
    Size size_;
};

} // namespace tk
