/*
 * Answers a windowed program's command line before the toolkit starts. startWindowed has
 * parseWindowedCommand sort the arguments into a Run, Help, Version or UsageError command, prints
 * the text for the last three and returns an exit status, or hands a Run command back to the
 * caller. The parser tries the program's own options first, then the toolkit's, which it checks
 * only for shape and leaves in place for the toolkit to read. No function here keeps state between
 * calls; the small text helpers build the messages.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <iostream>

namespace fd::cli {

// Both kinds of slash end a folder, on every platform: "C:\x\app.exe" gives "app". A path that
// ends in a slash leaves nothing, so it yields the fallback.
std::string programName(const char* argv0, std::string_view fallback) {
    std::string_view name = argv0 != nullptr ? std::string_view(argv0) : std::string_view();
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // More than four characters are required, so a file called just ".exe" keeps its name instead
    // of becoming empty. Only the all-lower and all-upper spellings are cut.
    if (name.size() > 4) {
        const std::string_view suffix = name.substr(name.size() - 4);
        if (suffix == ".exe" || suffix == ".EXE") {
            name.remove_suffix(4);
        }
    }
    return std::string(name.empty() ? fallback : name);
}

// Copies the text between tokens and puts name where each token stood. The search resumes after
// the token in text, not in out, so a name that itself holds "{prog}" is not expanded again.
std::string named(std::string_view text, std::string_view name) {
    constexpr std::string_view kToken = "{prog}";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(kToken, at);
        // When no token is left, next is npos and substr cuts the count to what remains, so this
        // also appends the tail.
        out.append(text.substr(at, next - at));
        if (next == std::string_view::npos) {
            return out;
        }
        out.append(name);
        at = next + kToken.size();
    }
}

std::string_view versionNumber() {
    return FDLINK_VERSION;
}

std::string versionText(std::string_view name) {
    return std::string(name) + " (fdlink) " FDLINK_VERSION "\n";
}

std::string usageErrorText(std::string_view name, std::string_view reason) {
    const std::string prog(name);
    return prog + ": " + std::string(reason) + "\nTry '" + prog +
           " --help' for more information.\n";
}

namespace {

/// An option the toolkit takes out of the arguments itself, and whether the next argument
/// is its value.
struct ToolkitOption {
    std::string_view name;
    bool takesValue;
};

/// The options of Qt 6 as QCoreApplication, QGuiApplication, QApplication and the X11
/// platform plugin read them, with one dash or two (Qt reads "--x" as "-x"). -style, -stylesheet
/// and -qmljsdebugger also take their value after "=".
constexpr auto kToolkitOptions = std::to_array<ToolkitOption>({
    // QGuiApplication; -geometry, -title and -icon are the X11 spellings of the qwindow ones.
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qwindowgeometry", true},
    {"-qwindowtitle", true},
    {"-qwindowicon", true},
    {"-geometry", true},
    {"-title", true},
    {"-icon", true},
    {"-reverse", false},
    {"-session", true},
    {"-testability", false},
    {"-style", true},
    // QApplication
    {"-stylesheet", true},
    {"-widgetcount", false},
    {"-qdevel", false},
    {"-qdebug", false},
    // QCoreApplication
    {"-qmljsdebugger", true},
    // the X11 platform plugin
    {"-display", true},
    {"-name", true},
    {"-visual", true},
    {"-dograb", false},
    {"-nograb", false},
});

// These match by prefix, so "-style=fusion" passes as one argument and the one after it is not
// skipped. Other toolkit options written with "=", such as "-platform=xcb", are refused as
// unknown.
constexpr auto kToolkitValueAfterEquals =
    std::to_array<std::string_view>({"-style=", "-stylesheet=", "-qmljsdebugger="});

/// The toolkit's option that arg is, or nothing.
const ToolkitOption* toolkitOption(std::string_view arg) {
    // Dropping one dash turns "--platform" into "-platform", the spelling in the table. arg is a
    // copy, so the caller's messages still show what was typed.
    if (arg.starts_with("--")) {
        arg.remove_prefix(1);
    }
    for (const ToolkitOption& option : kToolkitOptions) {
        if (option.name == arg) {
            // The pointer leads into a constant table and stays valid for the whole run.
            return &option;
        }
    }
    return nullptr;
}

bool toolkitOptionWithValue(std::string_view arg) {
    if (arg.starts_with("--")) {
        arg.remove_prefix(1);
    }
    return std::ranges::any_of(kToolkitValueAfterEquals,
                               [&](std::string_view prefix) { return arg.starts_with(prefix); });
}

/// Whether value is one of choices ("en|bg").
bool isChoice(std::string_view value, std::string_view choices) {
    for (std::size_t at = 0; at <= choices.size();) {
        // Without the min, the npos found after the last choice would wrap to 0 at bar + 1 and the
        // loop would never end. For "en|bg", bar is 2 and then 5, and at goes 0, 3, 6, which stops
        // it.
        const std::size_t bar = std::min(choices.find('|', at), choices.size());
        if (choices.substr(at, bar - at) == value) {
            return true;
        }
        at = bar + 1;
    }
    return false;
}

/// "en or bg", "a, b or c".
std::string listed(std::string_view choices) {
    std::string out;
    // Only the last bar becomes " or ": in "a|b|c" it is at 3, so the bar at 1 becomes ", ". With
    // a single choice there is no bar and the text comes out unchanged.
    const std::size_t last = choices.rfind('|');
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] != '|') {
            out += choices[i];
        } else {
            out += i == last ? " or " : ", ";
        }
    }
    return out;
}

// Starts from a fresh command, so options read before the error are not carried along in given.
WindowedCommand usageError(std::string reason) {
    WindowedCommand command;
    command.kind = WindowedCommand::Kind::UsageError;
    command.reason = std::move(reason);
    return command;
}

} // namespace

WindowedCommand parseWindowedCommand(std::span<char* const> argv, std::span<const Option> options) {
    WindowedCommand command;
    // Index 0 is the program's name. A null entry ends the list even if the span is longer.
    for (std::size_t i = 1; i < argv.size() && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        const bool hasNext = i + 1 < argv.size() && argv[i + 1] != nullptr;
        // Returns at once: later arguments are not looked at, while an earlier misfit has already
        // won. "--bogus --help" is therefore a usage error.
        if (arg == "-h" || arg == "--help") {
            return WindowedCommand{WindowedCommand::Kind::Help, {}, {}};
        }
        if (arg == "--version") {
            return WindowedCommand{WindowedCommand::Kind::Version, {}, {}};
        }
        // Without "=", find gives npos and name is the whole argument. "--lang=en" gives the name
        // "--lang", and its value starts at index 7.
        const std::string_view name = arg.substr(0, arg.find('='));
        const auto own = std::ranges::find(options, name, &Option::name);
        if (own != options.end()) {
            const std::string shown(own->name);
            std::optional<std::string_view> value;
            if (name.size() < arg.size()) {
                value = arg.substr(name.size() + 1);
            } else if (!own->value.empty() && hasNext) {
                // Advancing i consumes the value, so the loop does not judge it as an argument. It
                // is taken even when it starts with a dash: "--trace --help" names a file
                // "--help".
                value = argv[++i];
            }
            if (own->value.empty()) {
                // value is set even for "--setup=", so an empty value after "=" is refused here
                // too.
                if (value) {
                    return usageError(shown + " takes no value");
                }
                command.given[shown] = std::string();
            } else if (!value || value->empty()) {
                return usageError(shown + " needs a " + std::string(own->value));
            } else if (!own->choices.empty() && !isChoice(*value, own->choices)) {
                return usageError(shown + " takes " + listed(own->choices) + ", not " +
                                  std::string(*value));
            } else {
                command.given[shown] = std::string(*value);
            }
        } else if (const ToolkitOption* toolkit = toolkitOption(arg)) {
            if (toolkit->takesValue) {
                if (!hasNext) {
                    return usageError(std::string(arg) + " needs a value");
                }
                // The value is stepped over unread; otherwise the "xcb" of "-platform xcb" would
                // be refused as an unexpected argument.
                ++i;
            }
        } else if (toolkitOptionWithValue(arg)) {
            continue;
        } else if (arg.size() > 1 && arg.starts_with('-')) {
            return usageError("unknown option " + std::string(arg));
        } else {
            return usageError("unexpected argument " + std::string(arg));
        }
    }
    return command;
}

std::variant<int, WindowedCommand> startWindowed(std::span<char* const> argv, std::string_view name,
                                                 std::string_view helpText,
                                                 std::span<const Option> options) {
    // The parser prints nothing itself; output and exit status are decided in the switch below.
    WindowedCommand command = parseWindowedCommand(argv, options);
    switch (command.kind) {
    case WindowedCommand::Kind::Help:
        std::cout << named(helpText, name) << std::flush;
        return 0;
    case WindowedCommand::Kind::Version:
        std::cout << versionText(name) << std::flush;
        return 0;
    case WindowedCommand::Kind::UsageError:
        std::cerr << usageErrorText(name, command.reason) << std::flush;
        return kUsageExit;
    case WindowedCommand::Kind::Run:
        break;
    }
    return command;
}

} // namespace fd::cli
