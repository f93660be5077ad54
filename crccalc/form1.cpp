#include "form1.h"

#include "core/crc16.h"
#include "toolkit/window_look.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringView>
#include <string_view>

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Edit1(new QLineEdit(QStringLiteral("Edit1"), this)),
      Button1(new QPushButton(QStringLiteral("Button1"), this)),
      StaticText1(new QLabel(QStringLiteral("StaticText1"), this)),
      StaticText2(new QLabel(QStringLiteral("StaticText2"), this)) {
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

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::Button1Click() {
    const QString text = Edit1->text();
    // QString holds UTF-16 code units: the 16-bit character codes crc16 takes.
    const QStringView units(text);
    const std::uint16_t crc = crc16(std::u16string_view(units.utf16(), units.size()));
    StaticText1->setText(QStringLiteral("%1").arg(crc, 4, 16, QLatin1Char('0')).toUpper());
}
