#pragma once

// The operator window on a simulated device: a FakeLink on virtual time whose replies come
// from devsim's device model (SimDevice), the window's port list, and a catcher for the
// error boxes it shows.

#include "forms/main.h"
#include "support/fake_link.h"
#include "support/request_label.h"
#include "support/sim_device.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

namespace fdtest {

inline const std::u16string kUrl = u"http://127.0.0.1:8080/fdmon3/FDMonitorPort";
inline const std::u16string kAccessCode = u"abcdefg1";

/// Catches each error box the code under test shows, records it and closes it with the
/// Escape key, as the operator would.
class ErrorBoxes : public QObject {
public:
    ErrorBoxes();
    /// The texts of the boxes shown so far, critical ones only.
    QStringList texts;
    /// Boxes of another kind than critical.
    int others = 0;
    /// Boxes that did not take the key and had to be closed from the code.
    int forced = 0;
    /// Whether the busy cursor was up while a box was shown.
    bool busyCursorWithBox = false;

private:
    QTimer timer_;
};

/// TAPP on SimDevice, with its ports listed from ports.
struct WindowRig {
    explicit WindowRig(QStringList ports = {QStringLiteral("ttyS0")}, std::u16string url = kUrl);
    ~WindowRig();

    /// Shows and activates the window; true once FormActivate has run.
    bool show();
    /// Makes text the combo's field with the part from..from+length selected.
    void selectInCombo(const QString& text, int from, int length);
    void clickOpen();
    void clickRestart();

    /// The link's history as "open PORT", "close", request labels and "pause N" for the
    /// pauses of a second or more. Requests written while "Рестарт" was disabled are
    /// marked " (disabled)".
    std::vector<std::string> history() const;
    /// Forgets the history and the requests received so far.
    void clearHistory();

    /// Reports kUrl, the address the window expects, unless a test changes it.
    SimDevice device;
    QStringList ports;
    int listed = 0;
    VirtualClock* clock = nullptr;
    fd::SerialLink* link = nullptr;
    FakeLink* fake = nullptr; // the transport under link
    std::unique_ptr<TAPP> window;
    ErrorBoxes boxes;

private:
    std::vector<bool> restartEnabledAtWrite_;
};

} // namespace fdtest
