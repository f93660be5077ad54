#pragma once

// The operator window on a simulated device: a FakeLink on virtual time whose replies come
// from devsim's device model (SimDevice), the window's port list, and a catcher for the
// message boxes it shows.

#include "forms/main.h"
#include "support/fake_link.h"
#include "support/modal_watcher.h"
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
    BoxCatcher boxes;

private:
    std::vector<bool> restartEnabledAtWrite_;
};

} // namespace fdtest
