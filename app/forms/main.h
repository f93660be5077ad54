// TAPP, the operator window, on the link, clock and port list it is given.
#pragma once

#include "core/device_settings.h"
#include "core/exchanges.h"
#include "toolkit/busy.h"
#include "toolkit/combo_box.h"
#include "toolkit/speed_button.h"
#include "toolkit/static_text.h"

#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace fd {
struct StatusField;
}

/// The operator's working window: the port list, the open/close toggle, what the device
/// reports when the link opens, and the restart sequence. Owns the link for its whole life.
class TAPP : public QDialog {
    Q_OBJECT
public:
    /// Lists the machine's serial ports.
    using PortLister = std::function<QStringList()>;

    /// The window on the given link and clock, and its ports from ports.
    TAPP(fd::DeviceSettings settings, std::unique_ptr<fd::SerialLink> link,
         std::unique_ptr<fd::Clock> clock, PortLister ports, QWidget* parent = nullptr);
    ~TAPP() override;

    // Controls.
    tk::ComboBox* ComboBox1;
    tk::SpeedButton* SpeedButton3;
    tk::SpeedButton* SpeedButton2;
    tk::SpeedButton* SpeedButton1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    tk::StaticText* StaticText1;
    tk::StaticText* StaticText2;
    tk::StaticText* StaticText3;
    tk::StaticText* StaticText4;

    /// The link to the device.
    fd::SerialLink& link() { return *ComPort1; }
    const fd::ExchangeState& exchangeState() const { return state_; }

    // Event handlers. They raise; the window runs each one under its guard.
    void FormActivate();
    void FormClose();
    void SpeedButton3Click();
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    void SpeedButton1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// Runs the status query and shows what it read.
    void statusQuery();
    fd::Device device() { return fd::Device{*ComPort1, *clock_, state_}; }

    /// A status field and the control that shows it.
    struct FieldView {
        const fd::StatusField* field;
        std::function<void(const QString&)> show;
    };

    fd::DeviceSettings settings_;
    PortLister ports_;
    /// The one exchange state of the program, shared by every exchange of the window.
    fd::ExchangeState state_;
    std::unique_ptr<fd::Clock> clock_; // before ComPort1: a link may wait on it until gone
    std::unique_ptr<fd::SerialLink> ComPort1;
    tk::Busy* busy_;
    /// Where each status field is shown, in the order they are set: the total replaces the
    /// second identifier under "Оборот".
    std::vector<FieldView> fieldViews_;
};

/// The main window while it exists.
extern TAPP* APPl;
