// tk::ComboBox on its own: the sorted mode, and the field's text and selection kept apart
// from the item list.
#include "toolkit/combo_box.h"

#include <QLineEdit>
#include <QTest>

namespace {

QStringList itemsOf(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) {
        out.append(c->itemText(i));
    }
    return out;
}

} // namespace

// Each row of sortedMode_data runs sortedMode once: before goes in unsorted, the mode is switched
// on, appended goes in item by item, and after is the expected order.
class ComboBoxTest : public QObject {
    Q_OBJECT

private slots:
    void sortedMode_data();
    void sortedMode();
};

void ComboBoxTest::sortedMode_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("after");
    // Text order, not number order: COM10 comes before COM2 because 1 sorts before 2.
    QTest::newRow("sorts what is there") << QStringList{"COM2", "COM10", "COM1"} << QStringList{}
                                         << QStringList{"COM1", "COM10", "COM2"};
    QTest::newRow("ignores case") << QStringList{"ttyS1", "TTYS0", "ttys2"} << QStringList{}
                                  << QStringList{"TTYS0", "ttyS1", "ttys2"};
    // By plain character codes B would come first; with case ignored a leads, and b and B are
    // equal and stay as they were added.
    QTest::newRow("equal names keep their order")
        << QStringList{"b", "B", "a"} << QStringList{} << QStringList{"a", "b", "B"};
    // Starting from COM1, COM3, each new item goes to its place; com3 equals COM3 and lands after
    // it.
    QTest::newRow("appended items go to their place")
        << QStringList{"COM3", "COM1"} << QStringList{"COM2", "COM10", "A", "com3", "zz"}
        << QStringList{"A", "COM1", "COM10", "COM2", "COM3", "com3", "zz"};
    QTest::newRow("appended to an empty list")
        << QStringList{} << QStringList{"b", "a"} << QStringList{"a", "b"};
}

void ComboBoxTest::sortedMode() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, after);
    tk::ComboBox combo;
    combo.setEditText("typed");
    combo.lineEdit()->setSelection(1, 3);
    for (const QString& s : before) {
        combo.appendItem(s);
    }
    QCOMPARE(itemsOf(&combo), before); // not sorted until the mode is on
    combo.setSorted(true);
    for (const QString& s : appended) {
        combo.appendItem(s);
    }
    QCOMPARE(itemsOf(&combo), after);
    // The item list is no business of the field.
    QCOMPARE(combo.currentText(), QString("typed"));
    QCOMPARE(combo.selectedText(), QString("ype"));
    // An index past the end or below zero gives an empty string. QCOMPARE treats null and empty
    // strings as equal, so either would pass.
    QCOMPARE(combo.item(static_cast<int>(after.size())), QString());
    QCOMPARE(combo.item(-1), QString());
}

QTEST_MAIN(ComboBoxTest)
#include "combo_box_test.moc"
