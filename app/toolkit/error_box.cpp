#include "toolkit/error_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <exception>

namespace tk {

void showErrorBox(QWidget* parent, const QString& message) {
    QMessageBox::critical(parent, QGuiApplication::applicationDisplayName(), message);
}

QString currentErrorMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace tk
