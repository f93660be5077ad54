#pragma once

// Every text a window shows a person or says to a screen reader, for the tests of the
// windows' language.

#include <QString>
#include <vector>

class QWidget;

namespace fdtest {

/// A text and where it shows: the widget's object name or class, and what of it.
struct ShownText {
    QString where;
    QString text;
};

/// The texts of a window and of its visible controls: the title, the captions, labels, the
/// texts of fields that are not masked, their placeholders, the items of lists and combo
/// boxes, the headings of columns, tool tips, and each control's accessible name and
/// description.
std::vector<ShownText> shownTexts(const QWidget* window);

/// The texts of the menu a text field offers on a right click (Qt's own: Undo, Copy, ...).
std::vector<ShownText> contextMenuTexts(QWidget* field);

} // namespace fdtest
