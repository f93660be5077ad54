#pragma once

#include <functional>

class QWidget;

namespace tk {

/// Runs handler once, from the event loop, right after window is first shown.
void onFirstShow(QWidget* window, std::function<void()> handler);

} // namespace tk
