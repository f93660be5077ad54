#include "form1.h"
#include "language/catalogues.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// keyClicks passes each character through Latin-1, so anything above 0xFF is delivered
// as a key event carrying the character as its text, the way an input method sends it.
void typeInto(QWidget* w, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() <= 0xFF) {
            QTest::keyClicks(w, QString(c));
        } else {
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

} // namespace

class CrcCalcTest : public QObject {
    Q_OBJECT

private slots:
    // In the programs' default language, as a program without --lang or a setting runs.
    void initTestCase() { fd::lang::install(fd::kDefaultLanguage); }
    void showsCrcOfEditText_data();
    void showsCrcOfEditText();
    void accessibility_data();
    void accessibility();
};

void CrcCalcTest::showsCrcOfEditText_data() {
    QTest::addColumn<bool>("retype");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty") << true << QString() << "0000";
    QTest::newRow("ping request, Number 0") << true << "0S0004ping"
                                            << "6FD7";
    QTest::newRow("initial text untouched") << false << "Edit1"
                                            << "701D";
    QTest::newRow("check value") << true << "123456789"
                                 << "FEE8";
    QTest::newRow("lower-case letters") << true << "abc"
                                        << "CADB";
    QTest::newRow("A") << true << "A"
                       << "0186";
    // U+0141: only the low byte 0x41 counts, so it shows the same as "A".
    QTest::newRow("code above 0xFF") << true << QString(QChar(0x0141)) << "0186";
}

void CrcCalcTest::showsCrcOfEditText() {
    QFETCH(bool, retype);
    QFETCH(QString, input);
    QFETCH(QString, shown);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    auto* edit = form.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    auto* button = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* result = form.findChild<QLabel*>(QStringLiteral("StaticText1"));
    auto* other = form.findChild<QLabel*>(QStringLiteral("StaticText2"));
    QVERIFY(edit && button && result && other);
    QCOMPARE(result->text(), QStringLiteral("StaticText1"));

    if (retype) {
        edit->clear();
        typeInto(edit, input);
    }
    QCOMPARE(edit->text(), input);

    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(result->text(), shown);
    QCOMPARE(result->size(), QSize(169, 17));
    QCOMPARE(other->text(), QStringLiteral("StaticText2"));
}

void CrcCalcTest::accessibility_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // The window itself: a window to a screen reader, not a bare client area.
    QTest::newRow("Form1") << int(QAccessible::Window) << "Form1"
                           << "";
    // No visible text says what to type, so the field has a name of its own.
    QTest::newRow("Edit1") << int(QAccessible::EditableText) << "Текст за CRC-16"
                           << "";
    QTest::newRow("Button1") << int(QAccessible::Button) << "Button1"
                             << "Изчислява CRC-16 на текста";
    QTest::newRow("StaticText1") << int(QAccessible::StaticText) << "StaticText1"
                                 << "CRC-16 на текста";
}

void CrcCalcTest::accessibility() {
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QWidget* w = form.objectName() == tag ? &form : form.findChild<QWidget*>(tag);
    QVERIFY(w);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
}

QTEST_MAIN(CrcCalcTest)
#include "crccalc_test.moc"
