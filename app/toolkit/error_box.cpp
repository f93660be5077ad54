#include "toolkit/error_box.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <exception>

namespace tk {

void showErrorBox(QWidget* parent, const QString& message) {
    // QMessageBox::critical would guess rich text: a message carrying a path or device text
    // such as "<b>x</b>" would be drawn formatted. The message is shown as it stands.
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

QString currentErrorMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QCoreApplication::translate("tk", "Unknown error");
    }
}

} // namespace tk
