#pragma once

#include "toolkit/error_box.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

namespace tk {

/// The one running handler of a window. While a handler runs the window keeps painting
/// (the exchanges wait in local event loops) but takes no input: a busy cursor is shown,
/// user input to the window is dropped (not replayed afterwards) and a close is put off
/// until the handler has ended.
class Busy : public QObject {
    Q_OBJECT
public:
    explicit Busy(QWidget* window);
    ~Busy() override;

    /// Runs handler as an event handler: no C++ exception leaves it; an error is shown in
    /// the standard error box once the window takes input again, then a close asked for
    /// meanwhile is carried out. A handler started inside a running one (the link's
    /// handlers inside Open, say) just runs, and its errors go to the outer one.
    template <typename Handler> void run(Handler&& handler) {
        if (depth_ > 0) {
            std::forward<Handler>(handler)();
            return;
        }
        begin();
        std::optional<QString> error;
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            error = currentErrorMessage();
        }
        end(error);
    }

    bool running() const { return depth_ > 0; }

    /// For the window's close event: true when a handler runs, in which case the close is
    /// remembered and carried out when it ends.
    bool deferClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin();
    void end(const std::optional<QString>& error);
    bool belongsToWindow(QObject* object) const;

    QPointer<QWidget> window_;
    int depth_ = 0;
    bool closePending_ = false;
};

/// Whether an event is operator input (mouse, keys, wheel, touch, tablet, context menu).
bool isUserInput(const QEvent* event);

} // namespace tk
