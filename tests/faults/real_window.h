#pragma once

// The operator window on the real serial link and the real clock, talking to the device
// simulator over a pseudo-terminal, with its error boxes caught and closed.

#include "forms/main.h"
#include "support/devsim_process.h"
#include "support/modal_watcher.h"
#include "support/window_rig.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

/// Readable failure messages for Qt's texts.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QStringList& texts, std::ostream* os);

namespace fdtest {

/// What the window shows, all at once, for comparing in one go.
struct Shown {
    QString number;    // StaticText1
    QString total;     // StaticText2
    QString lastDoc;   // StaticText3
    QString indicator; // SpeedButton2's caption
    bool indicatorEnabled = false;
    QString toggle; // SpeedButton3's caption
    bool restartEnabled = false;
    bool connected = false;
    friend bool operator==(const Shown&, const Shown&) = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s);

/// What the window shows with the link open on a device that answered everything
/// (devsim's own values), and with the link closed after such a device.
Shown openOnGoodDevice();
Shown closedAfterGoodDevice();

/// TAPP on the real link (QSerialPort) and QtClock; its port list is the one given port.
class RealWindow {
public:
    explicit RealWindow(const std::string& port);
    ~RealWindow();

    /// Shows and activates the window; true once the port list has been read.
    bool show();
    /// Clicks a button and returns how long its handler took, error boxes included.
    std::chrono::milliseconds click(QWidget* button);
    std::chrono::milliseconds clickToggle();
    std::chrono::milliseconds clickRestart();

    Shown shown() const;

    std::unique_ptr<TAPP> window;
    BoxCatcher boxes;

private:
    bool listed_ = false;
};

} // namespace fdtest
