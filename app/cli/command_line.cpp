#include "cli/command_line.h"

#include "cli/parser.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>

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

/// The values of choices, "bg|en".
std::vector<std::string> split(std::string_view choices) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= choices.size();) {
        const std::size_t bar = std::min(choices.find('|', at), choices.size());
        out.emplace_back(choices.substr(at, bar - at));
        at = bar + 1;
    }
    return out;
}

/// "bg or en", "a, b or c".
std::string listed(const std::vector<std::string>& choices) {
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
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
    // The toolkit's options, with their values, are left for the toolkit; the rest is the
    // program's.
    std::vector<std::string> own;
    for (std::size_t i = 1; i < argv.size() && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            for (; i < argv.size() && argv[i] != nullptr; ++i) {
                own.emplace_back(argv[i]);
            }
            break;
        }
        if (const ToolkitOption* toolkit = toolkitOption(arg)) {
            if (toolkit->takesValue) {
                if (i + 1 >= argv.size() || argv[i + 1] == nullptr) {
                    return usageError(std::string(arg) + " needs a value");
                }
                ++i;
            }
        } else if (!toolkitOptionWithValue(arg)) {
            own.emplace_back(arg);
        }
    }
    CommandLine line("", "");
    std::vector<std::optional<std::string>> values(options.size());
    const std::unique_ptr<bool[]> flags(new bool[options.size()]());
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string name(options[i].name);
        if (options[i].value.empty()) {
            line.flag(line.root(), name, flags[i]);
        } else {
            line.value(line.root(), name, values[i], std::string(options[i].value));
        }
    }
    WindowedCommand command;
    try {
        if (const auto answer = line.parse(own)) {
            command.kind = answer->kind == CommandLine::Answer::Kind::Help
                               ? WindowedCommand::Kind::Help
                               : WindowedCommand::Kind::Version;
            return command;
        }
    } catch (const UsageError& error) {
        return usageError(error.what());
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string name(options[i].name);
        if (flags[i]) {
            command.given[name] = std::string();
        } else if (values[i]) {
            if (!options[i].choices.empty()) {
                const std::vector<std::string> choices = split(options[i].choices);
                if (std::ranges::find(choices, *values[i]) == choices.end()) {
                    return usageError(name + " takes " + listed(choices) + ", not " + *values[i]);
                }
            }
            command.given[name] = *values[i];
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
