#pragma once

#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

/// What the windows need beyond plain Qt widgets: the sorted combo box with its selected
/// text, speed buttons, the once-only activation handler, the standard error box and the
/// guard that runs every event handler.
namespace tk {

/// The standard error box: a critical message box with the error's message.
void showErrorBox(QWidget* parent, const QString& message);

/// The message of the exception being handled, for the error box.
QString currentErrorMessage();

/// An editable combo box whose text is the window's to manage: changing the item list or
/// the sorted mode leaves the edit text and its selection as they are, and Enter adds no
/// item. A typed name is taken as it stands (no completion).
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

    void clearItems();
    /// Appends at the end, or at its place in the order while the sorted mode is on.
    void appendItem(const QString& text);
    /// Item i's text; an index with no item reads as an empty text.
    QString item(int i) const;
    /// Replaces item i in place (keeping the order as it is even in the sorted mode).
    void setItem(int i, const QString& text);

    /// Turning it on sorts the items alphabetically ignoring case (COM10 before COM2).
    void setSorted(bool on);
    bool sorted() const { return sorted_; }

    /// Shows item i in the field, selected while the combo box has the focus; an index with
    /// no item selects nothing.
    void selectItem(int i);

    /// The selected part of the field's text.
    QString selectedText() const;
    /// Replaces the selected part of the field's text (inserts at the cursor when nothing
    /// is selected).
    void replaceSelectedText(const QString& text);

private:
    /// Runs change on the item list and puts the field back as it was.
    void keepingField(const std::function<void()>& change);

    bool sorted_ = false;
};

/// A push button that never takes the keyboard focus: clicking it leaves the focus and the
/// text selection of the other controls alone.
class SpeedButton : public QToolButton {
    Q_OBJECT
public:
    SpeedButton(const QString& caption, QWidget* parent);
};

/// A static text: fixed size with its alignment, or sizing itself to its text. Plain text,
/// never rich text.
class StaticText : public QLabel {
    Q_OBJECT
public:
    enum class Size { Fixed, ToText };
    StaticText(const QString& text, Qt::Alignment alignment, Size size, QWidget* parent);

    /// Replaces the shown text; an auto-sized one takes the size of the new text.
    void setText(const QString& text);

private:
    Size size_;
};

/// Runs handler once, from the event loop, right after window is first shown.
void onFirstShow(QWidget* window, std::function<void()> handler);

/// The one running handler of a window. While a handler runs the window keeps painting
/// (the exchanges wait in local event loops) but takes no input: a busy cursor is shown,
/// user input to the window is dropped (not replayed afterwards) and a close is put off
/// until the handler has ended.
class Busy : public QObject {
    Q_OBJECT
public:
    explicit Busy(QWidget* window);
    ~Busy() override;

    /// Runs handler as an event handler: no C++ exception leaves it; an error is shown in
    /// the standard error box once the window takes input again, then a close asked for
    /// meanwhile is carried out. A handler started inside a running one (the link's
    /// handlers inside Open, say) just runs, and its errors go to the outer one.
    template <typename Handler> void run(Handler&& handler) {
        if (depth_ > 0) {
            std::forward<Handler>(handler)();
            return;
        }
        begin();
        std::optional<QString> error;
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            error = currentErrorMessage();
        }
        end(error);
    }

    bool running() const { return depth_ > 0; }

    /// For the window's close event: true when a handler runs, in which case the close is
    /// remembered and carried out when it ends.
    bool deferClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin();
    void end(const std::optional<QString>& error);
    bool belongsToWindow(QObject* object) const;

    QPointer<QWidget> window_;
    int depth_ = 0;
    bool closePending_ = false;
};

/// Whether an event is operator input (mouse, keys, wheel, touch, tablet, context menu).
bool isUserInput(const QEvent* event);

} // namespace tk
