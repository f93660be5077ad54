/*
 * Wraps edits of an editable combo box's item list so that the field's text, selection and cursor
 * survive them. clearItems, appendItem, setItem and setSorted pass their change to keepingField,
 * which records the field, runs the change and restores what moved; selectItem and
 * replaceSelectedText alter the field on purpose. sorted_ decides where appendItem inserts.
 */
#include "toolkit/combo_box.h"

#include <QLineEdit>
#include <algorithm>

namespace tk {

namespace {

bool lessIgnoringCase(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setDuplicatesEnabled(true);
    // An item chosen from the list shows selected, so that it is what the buttons take.
    connect(this, &QComboBox::activated, this, [this] {
        if (hasFocus()) {
            lineEdit()->selectAll();
        }
    });
}

void ComboBox::keepingField(const std::function<void()>& change) {
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    const int cursor = edit->cursorPosition();
    const int index = currentIndex();

    change();

    // The model moves the current index (and with it the field's text) when items come
    // and go; the index goes back and the field shows what it showed.
    if (currentIndex() != index && index < count()) {
        // Filling an empty list can move the index from -1 to 0; going back to -1 clears the
        // field, hence the text check after it.
        setCurrentIndex(index);
    }
    if (edit->text() != text) {
        edit->setText(text);
    }
    if (selStart < 0) {
        edit->setCursorPosition(cursor);
    } else if (cursor == selStart) {
        // A negative length keeps the cursor at the left end: start 2, length 3 gives
        // setSelection(5, -3), cursor at 2.
        edit->setSelection(selStart + selLength, -selLength);
    } else {
        edit->setSelection(selStart, selLength);
    }
}

void ComboBox::clearItems() {
    keepingField([this] { clear(); });
}

void ComboBox::appendItem(const QString& text) {
    keepingField([&] {
        if (!sorted_) {
            addItem(text);
            return;
        }
        int at = count();
        // Walks back from the end past greater items, so equals keep arrival order: com2 into
        // COM1, COM2, COM3 stops at index 2.
        while (at > 0 && lessIgnoringCase(text, itemText(at - 1))) {
            --at;
        }
        insertItem(at, text);
    });
}

QString ComboBox::item(int i) const {
    return i >= 0 && i < count() ? itemText(i) : QString();
}

void ComboBox::setItem(int i, const QString& text) {
    if (i < 0 || i >= count()) {
        return;
    }
    keepingField([&] { setItemText(i, text); });
}

void ComboBox::setSorted(bool on) {
    if (on == sorted_) {
        return;
    }
    sorted_ = on;
    if (!on) {
        return;
    }
    QStringList texts;
    for (int i = 0; i < count(); ++i) {
        texts.append(itemText(i));
    }
    std::stable_sort(texts.begin(), texts.end(), lessIgnoringCase);
    keepingField([&] {
        for (int i = 0; i < texts.size(); ++i) {
            setItemText(i, texts[i]);
        }
    });
}

void ComboBox::selectItem(int i) {
    if (i < 0 || i >= count()) {
        return;
    }
    setCurrentIndex(i);
    // setCurrentIndex leaves the field alone when i is already current, so typed text has to be
    // overwritten here.
    lineEdit()->setText(itemText(i));
    if (hasFocus()) {
        lineEdit()->selectAll();
    }
}

QString ComboBox::selectedText() const {
    return lineEdit()->selectedText();
}

void ComboBox::replaceSelectedText(const QString& text) {
    lineEdit()->insert(text);
}

} // namespace tk
