#include "toolkit/static_text.h"

namespace tk {

StaticText::StaticText(const QString& text, Qt::Alignment alignment, Size size, QWidget* parent)
    : QLabel(parent), size_(size) {
    // Shown as the characters they are: device texts are no markup.
    setTextFormat(Qt::PlainText);
    setAlignment(alignment | Qt::AlignTop);
    setText(text);
}

void StaticText::setText(const QString& text) {
    QLabel::setText(text);
    if (size_ == Size::ToText) {
        adjustSize();
    }
}

} // namespace tk
