// TForm1, the CRC calculator's window: a text field, "Button1" and the CRC-16 label.
#include "form1.h"

#include "core/crc16.h"
#include "core/protocol.h"
#include "toolkit/window_look.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringView>
#include <string_view>

namespace {

/// A plain QWidget top level reports itself as a client area (a "filler" to AT-SPI), which
/// a screen reader does not announce as a window. This window is reported as one.
QAccessibleInterface* windowInterface(const QString& key, QObject* object) {
    if (key != QLatin1String(TForm1::staticMetaObject.className()) || !object->isWidgetType()) {
        return nullptr;
    }
    // Owned by QAccessible's cache, which deletes it with the widget.
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    // Before the controls are made, so that no interface of this window with the default
    // role can exist yet.
    QAccessible::installFactory(windowInterface);
    Edit1 = new QLineEdit(QStringLiteral("Edit1"), this);
    Button1 = new QPushButton(QStringLiteral("Button1"), this);
    StaticText1 = new QLabel(QStringLiteral("StaticText1"), this);
    StaticText2 = new QLabel(QStringLiteral("StaticText2"), this);

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    tk::applyWindowLook(this, {375, 145});

    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(8, 8, 177, 21);

    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(200, 8, 75, 25);

    // Static texts keep their size whatever text they are given.
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->move(16, 35);
    StaticText1->setFixedSize(169, 17);

    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->move(8, 58);
    StaticText2->setFixedSize(161, 17);

    // The window's texts say nothing of what they are for; a screen reader gets that here.
    Edit1->setAccessibleName(QStringLiteral("Текст за CRC-16"));
    Button1->setAccessibleDescription(QStringLiteral("Изчислява CRC-16 на текста"));
    StaticText1->setAccessibleDescription(QStringLiteral("CRC-16 на текста"));

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::Button1Click() {
    const QString text = Edit1->text();
    // QString holds UTF-16 code units: the 16-bit character codes crc16 takes.
    const QStringView units(text);
    const std::uint16_t crc = crc16(std::u16string_view(units.utf16(), units.size()));
    // As the check characters of an escape frame are written.
    QString shown;
    for (const std::uint8_t digit : fd::hex4(crc)) {
        shown += QLatin1Char(static_cast<char>(digit));
    }
    StaticText1->setText(shown);
}
