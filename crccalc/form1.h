// TForm1, the CRC calculator's one window.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

/// The calculator window: a text field, a button, and the CRC-16 of the text shown below.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    /// Shows the CRC-16 of Edit1's text in StaticText1 as four upper-case hex digits.
    void Button1Click();

private:
    // Owned by the window as Qt children.
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
};
