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
    // The text to check at start, as the calculator has always had it (its CRC-16 is 701D):
    // data, not a caption, the same in every language.
    Edit1 = new QLineEdit(QStringLiteral("Edit1"), this);
    //: The button's name, its caption in every language.
    Button1 = new QPushButton(tr("Button1"), this);
    //: The result's name, shown until the first result, in every language.
    StaticText1 = new QLabel(tr("StaticText1"), this);
    //: The name of a text that nothing writes, shown as it is in every language.
    StaticText2 = new QLabel(tr("StaticText2"), this);

    setObjectName(QStringLiteral("Form1"));
    //: The window's name, its title in every language.
    setWindowTitle(tr("Form1"));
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
    Edit1->setAccessibleName(tr("Text for the CRC-16"));
    Button1->setAccessibleDescription(tr("Computes the CRC-16 of the text"));
    StaticText1->setAccessibleDescription(tr("The CRC-16 of the text"));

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
