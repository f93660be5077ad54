#pragma once

#include <QString>

class QWidget;

namespace tk {

/// The standard error box: a critical message box with the error's message as plain text.
void showErrorBox(QWidget* parent, const QString& message);

/// The message of the exception being handled, for the error box.
QString currentErrorMessage();

} // namespace tk
