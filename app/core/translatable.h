// The core's texts that a window shows. The core has no Qt: it marks them for Qt's
// translation tools, and the window translates them where it shows them.
#pragma once

/// An English text that a window shows, marked for Qt's translation tools in the context
/// given (lupdate reads FD_TRANSLATABLE as QT_TRANSLATE_NOOP); it is the text itself. The
/// context is always "fd::core", kShownContext.
#define FD_TRANSLATABLE(context, text) text

namespace fd {

/// The context in which a window translates the core's texts.
inline constexpr const char* kShownContext = "fd::core";

} // namespace fd
