/*
 * Supplies widget helpers for the windows and the guard that shuts out input while a handler runs.
 * Changes to the combo box's list go through keepingField, which puts the edit text, cursor and
 * selection back after Qt has moved them. Busy::run brackets a handler with begin and end: begin
 * installs an application-wide event filter, the filter drops input meant for the guarded window,
 * and end drains the queue, lifts the filter, then shows the error and last carries out a deferred
 * close.
 */
#include "toolkit.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace tk {

void showErrorBox(QWidget* parent, const QString& message) {
    QMessageBox::critical(parent, QGuiApplication::applicationDisplayName(), message);
}

// Rethrows the current exception to sort it by type, so it must be called while one is being
// handled; otherwise the bare throw ends the program through std::terminate. The text of what() is
// read as UTF-8.
QString currentErrorMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// ---- ComboBox -------------------------------------------------------------------------

namespace {

bool lessIgnoringCase(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    // Comes first, since it creates the line edit that setCompleter and lineEdit() work on.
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

// Reads the field's state before change runs, because clearing, inserting or renaming items can
// rewrite it. The index is restored by number, not by item, and stays where Qt put it when the
// list has become too short.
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
        // An index of -1 (no current item) passes the test as well and is restored. This call can
        // rewrite the field, so the text is put back after it.
        setCurrentIndex(index);
    }
    if (edit->text() != text) {
        edit->setText(text);
    }
    // Must follow setText, which moves the cursor and drops the selection. selectionStart() gave
    // -1 if nothing was selected.
    if (selStart < 0) {
        edit->setCursorPosition(cursor);
    } else if (cursor == selStart) {
        // A negative length leaves the cursor at the left end: with characters 2 to 4 selected and
        // the cursor at 2, this is setSelection(5, -3); with the cursor at 5, the other branch
        // calls setSelection(2, 3).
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
        // Searches from the end for the place: adding COM2 to COM1, COM3 starts at 2, steps before
        // COM3 to 1 and stops at COM1. An equal text goes after those already there.
        int at = count();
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
    // Sorts a copy and writes it back over the existing items, so the count and the current index
    // number stay, though that index may now hold another text. Switching the mode off returned
    // above and leaves the order alone.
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
    // Needed when i is already the current index: setCurrentIndex then changes nothing, and text
    // typed over the item would remain.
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

// ---- Buttons and texts ----------------------------------------------------------------

SpeedButton::SpeedButton(const QString& caption, QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setText(caption);
}

StaticText::StaticText(const QString& text, Qt::Alignment alignment, Size size, QWidget* parent)
    : QLabel(parent), size_(size) {
    // Shown as the characters they are: device texts are no markup.
    setTextFormat(Qt::PlainText);
    setAlignment(alignment | Qt::AlignTop);
    // Reads size_, which the initializer list has already set.
    setText(text);
}

void StaticText::setText(const QString& text) {
    QLabel::setText(text);
    if (size_ == Size::ToText) {
        adjustSize();
    }
}

// ---- Activation -----------------------------------------------------------------------

namespace {

/// Watches for the window's first Show, queues the handler and goes away.
class FirstShowWatcher : public QObject {
public:
    FirstShowWatcher(QWidget* window, std::function<void()> handler)
        : QObject(window), window_(window), handler_(std::move(handler)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            // Removed before the handler is moved out, so a later Show cannot queue an emptied
            // one.
            window_->removeEventFilter(this);
            // Queued, so that it runs once the window is on screen, from the event loop.
            QTimer::singleShot(0, window_, std::move(handler_));
            // Deletion is deferred because this object's own eventFilter is still running.
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> handler_;
};

} // namespace

void onFirstShow(QWidget* window, std::function<void()> handler) {
    new FirstShowWatcher(window, std::move(handler)); // owned by window
}

// ---- Busy -----------------------------------------------------------------------------

bool isUserInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // A key press can arrive first as ShortcutOverride and then fire a Shortcut, so both are
    // listed beside KeyPress.
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

Busy::Busy(QWidget* window) : QObject(window), window_(window) {}

Busy::~Busy() {
    // Covers destruction while a handler is still running: the override cursor sits on an
    // application-wide stack and would otherwise stay.
    if (depth_ > 0) {
        qApp->removeEventFilter(this);
        QGuiApplication::restoreOverrideCursor();
    }
}

void Busy::begin() {
    ++depth_;
    qApp->installEventFilter(this);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void Busy::end(const std::optional<QString>& error) {
    // The exchanges' local event loops leave input queued, to be replayed when they end.
    // Letting it through now, with the filter still in place, drops it.
    QCoreApplication::processEvents();
    // The error box is a child of window_, so with the filter active its own clicks and keys would
    // be dropped too.
    qApp->removeEventFilter(this);
    QGuiApplication::restoreOverrideCursor();
    // Must reach 0 before close() below, or a close event that asks deferClose would be put off
    // again.
    --depth_;

    if (error && window_) {
        showErrorBox(window_, *error);
    }
    if (closePending_ && window_) {
        closePending_ = false;
        window_->close();
    }
}

bool Busy::deferClose() {
    if (depth_ == 0) {
        return false;
    }
    closePending_ = true;
    return true;
}

bool Busy::belongsToWindow(QObject* object) const {
    if (!window_) {
        return false;
    }
    if (object->isWidgetType()) {
        // Walks up through the parents, so a dialog parented to the window counts as part of it.
        for (auto* w = static_cast<QWidget*>(object); w; w = w->parentWidget()) {
            if (w == window_) {
                return true;
            }
        }
        return false;
    }
    if (object->isWindowType()) {
        // Popups of the window's controls (the combo's list) are transient for it.
        for (auto* w = static_cast<QWindow*>(object); w; w = w->transientParent()) {
            if (w == window_->windowHandle()) {
                return true;
            }
        }
    }
    return false;
}

bool Busy::eventFilter(QObject* watched, QEvent* event) {
    return depth_ > 0 && isUserInput(event) && belongsToWindow(watched);
}

} // namespace tk
