#include "toolkit/static_text.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace tk {

namespace {

/// What a screen reader gets of a static text: its name is its text, even an empty one.
/// QLabel's own interface names an empty label after the heading that labels it, so an
/// empty value field would be read out as its heading.
class StaticTextInterface : public QAccessibleWidget {
public:
    explicit StaticTextInterface(StaticText* text)
        : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) {
            return QAccessibleWidget::text(t);
        }
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? static_cast<const QLabel*>(widget())->text() : name;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
};

QAccessibleInterface* staticTextInterface(const QString& key, QObject* object) {
    if (key != QLatin1String(StaticText::staticMetaObject.className())) {
        return nullptr;
    }
    // Owned by QAccessible's cache, which deletes it with the widget.
    return new StaticTextInterface(static_cast<StaticText*>(object));
}

} // namespace

StaticText::StaticText(const QString& text, Qt::Alignment alignment, Size size, QWidget* parent)
    : QLabel(parent), size_(size) {
    QAccessible::installFactory(staticTextInterface); // once; later calls do nothing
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

void StaticText::setHeading(QLabel* heading) {
    heading->setBuddy(this);
    setAccessibleDescription(heading->text());
}

} // namespace tk
