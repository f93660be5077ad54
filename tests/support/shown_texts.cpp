/*
 * Collects the texts of a window by walking its widget tree. shownTexts takes the title, then
 * passes the window and each child that shows in it to addOne, which asks the widget for the texts
 * its type can have; contextMenuTexts does the same for the menu of a line edit. Both gather their
 * entries through add, which drops blank texts and labels the rest with the widget they came from.
 */
#include "support/shown_texts.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

namespace fdtest {

namespace {

QString nameOf(const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

void add(std::vector<ShownText>& out, const QWidget* w, const char* what, const QString& text) {
    // Trimmed for the test alone: a text of spaces is dropped, but one that is kept goes in with
    // its spaces.
    if (!text.trimmed().isEmpty()) {
        out.push_back({nameOf(w) + QLatin1Char(' ') + QLatin1String(what), text});
    }
}

void addOne(std::vector<ShownText>& out, const QWidget* w) {
    add(out, w, "accessible name", w->accessibleName());
    add(out, w, "accessible description", w->accessibleDescription());
    add(out, w, "tool tip", w->toolTip());
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        add(out, w, "text", label->text());
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        add(out, w, "caption", button->text());
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        add(out, w, "placeholder", edit->placeholderText());
        // A masked field shows dots, so its real content is not a text the window shows and must
        // not end up in the list.
        if (edit->echoMode() == QLineEdit::Normal) {
            add(out, w, "text", edit->text());
        }
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i) {
            add(out, w, "item", combo->itemText(i));
        }
    }
    if (const auto* tree = qobject_cast<const QTreeWidget*>(w)) {
        for (int column = 0; column < tree->columnCount(); ++column) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                add(out, w, "item", tree->topLevelItem(i)->text(column));
            }
        }
    }
    // A header view may have no model yet, and headerData is asked of the model.
    if (const auto* header = qobject_cast<const QHeaderView*>(w); header && header->model()) {
        for (int section = 0; section < header->count(); ++section) {
            add(out, w, "heading",
                header->model()->headerData(section, header->orientation()).toString());
        }
    }
}

} // namespace

std::vector<ShownText> shownTexts(const QWidget* window) {
    std::vector<ShownText> out;
    add(out, window, "title", window->windowTitle());
    addOne(out, window);
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the child would show if the window did, so a window not yet
        // shown can be read too. A child that is a window itself, such as a dialog, is left out.
        if (w->isVisibleTo(window) && !w->isWindow()) {
            addOne(out, w);
        }
    }
    return out;
}

std::vector<ShownText> contextMenuTexts(QWidget* field) {
    std::vector<ShownText> out;
    std::unique_ptr<QMenu> menu;
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        // The caller owns the menu that createStandardContextMenu returns. For another kind of
        // widget menu stays null and the result is empty.
        menu.reset(edit->createStandardContextMenu());
    }
    if (menu) {
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                add(out, field, "menu", action->text());
            }
        }
    }
    return out;
}

} // namespace fdtest
