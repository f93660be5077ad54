#pragma once

#include <QComboBox>
#include <QString>
#include <functional>

namespace tk {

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

} // namespace tk
