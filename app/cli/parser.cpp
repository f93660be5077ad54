#include "cli/parser.h"

#include "cli/command_line.h"

#include <algorithm>

namespace fd::cli {

CommandLine::CommandLine(std::string name, std::string_view helpText)
    : name_(std::move(name)), app_("", name_) {
    app_.set_help_flag("-h,--help");
    app_.allow_extras();
    help_[&app_] = named(helpText, name_);
    flag(app_, "--version", version_);
}

CLI::App& CommandLine::command(CLI::App& parent, const std::string& name,
                               std::string_view helpText) {
    CLI::App* sub = parent.add_subcommand(name);
    sub->set_help_flag("-h,--help");
    sub->allow_extras();
    help_[sub] = named(helpText, name_);
    return *sub;
}

void CommandLine::flag(CLI::App& app, const std::string& name, bool& given) {
    CLI::Option* option = app.add_flag(name, given);
    option->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    known_.push_back({&app, option, {}, false, false, {}});
}

void CommandLine::value(CLI::App& app, const std::string& name, std::optional<std::string>& given,
                        const std::string& valueName, bool mayBeEmpty) {
    CLI::Option* option = app.add_option_function<std::string>(
        name, [&given](const std::string& value) { given = value; });
    option->type_name(valueName)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    known_.push_back(
        {&app, option, valueName, false, mayBeEmpty, [&given] { return given && given->empty(); }});
}

void CommandLine::values(CLI::App& app, const std::string& name, std::vector<std::string>& given,
                         const std::string& valueName) {
    CLI::Option* option = app.add_option(name, given);
    option->type_name(valueName)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
    known_.push_back({&app, option, valueName, true, false,
                      [&given] { return std::ranges::any_of(given, &std::string::empty); }});
}

void CommandLine::arguments(CLI::App& app, std::vector<std::string>& given) {
    app.add_option("arguments", given);
}

CLI::App* CommandLine::chosen(const CLI::App& app) {
    const std::vector<CLI::App*> subs = app.get_subcommands();
    return subs.empty() ? nullptr : subs.front();
}

std::string CommandLine::path(const CLI::App& app) {
    std::string out;
    for (const CLI::App* at = &app; at != nullptr && at->get_parent() != nullptr;
         at = at->get_parent()) {
        out = at->get_name() + (out.empty() ? "" : " " + out);
    }
    return out;
}

namespace {

/// The command that was chosen last, the one a --help is for.
const CLI::App& deepest(const CLI::App& app) {
    const CLI::App* at = &app;
    while (const CLI::App* sub = CommandLine::chosen(*at)) {
        at = sub;
    }
    return *at;
}

} // namespace

void CommandLine::needsCommand(CLI::App& app, std::string reason) {
    needsCommand_[&app] = std::move(reason);
}

std::optional<CommandLine::Answer> CommandLine::parse(const std::vector<std::string>& args) {
    // "--NAME=" gives an empty value, which CLI11 would take from the next argument instead.
    bool options = true;
    std::vector<std::string> split;
    for (const std::string& arg : args) {
        options = options && arg != "--";
        const bool emptyValue =
            options && arg.ends_with('=') && std::ranges::any_of(known_, [&](const Known& known) {
                return !known.valueName.empty() && arg == known.option->get_name() + "=";
            });
        split.push_back(emptyValue ? arg.substr(0, arg.size() - 1) : arg);
        if (emptyValue) {
            split.emplace_back();
        }
    }
    std::vector<std::string> reversed(split.rbegin(), split.rend());
    try {
        app_.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Answer{Answer::Kind::Help, help_.at(&deepest(app_))};
    } catch (const CLI::ArgumentMismatch& error) {
        // CLI11 names the option first: "--trace: 1 required FILE missing", "--json was
        // given a disallowed flag override".
        const std::string what = error.what();
        const CLI::App& at = deepest(app_);
        for (const Known& known : known_) {
            const std::string name = known.option->get_name();
            const std::string bare = name.substr(name.find_first_not_of('-'));
            if (!what.starts_with(name + ":") && !what.starts_with(name + " ") &&
                !what.starts_with(bare + " ")) {
                continue;
            }
            if (known.valueName.empty()) {
                throw UsageError(name + " takes no value", path(*known.app));
            }
            throw UsageError(name + " needs a " + known.valueName, path(*known.app));
        }
        throw UsageError(what, path(at));
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what(), path(deepest(app_)));
    }
    if (version_) {
        return Answer{Answer::Kind::Version, versionText(name_)};
    }
    checkAfterParse(app_);
    return std::nullopt;
}

void CommandLine::checkAfterParse(const CLI::App& app) const {
    for (const Known& known : known_) {
        if (known.app != &app || known.option->count() == 0) {
            continue;
        }
        const std::string name = known.option->get_name();
        if (!known.repeats && known.option->count() > 1) {
            throw UsageError(name + " given twice", path(app));
        }
        if (!known.mayBeEmpty && known.empty && known.empty()) {
            throw UsageError(name + " needs a " + known.valueName, path(app));
        }
    }
    const std::vector<std::string> extras = app.remaining();
    const auto needs = needsCommand_.find(&app);
    const bool noCommand = needs != needsCommand_.end() && chosen(app) == nullptr;
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra.starts_with('-')) {
            // Its name alone: what follows "=" may be a secret given where none is taken.
            throw UsageError("unknown option " + extra.substr(0, extra.find('=')), path(app));
        }
        if (noCommand) {
            const std::string at = path(app);
            throw UsageError("unknown " + (at.empty() ? "" : at + " ") + "command " + extra, at);
        }
        throw UsageError("unexpected argument " + extra, path(app));
    }
    if (noCommand) {
        throw UsageError(needs->second, path(app));
    }
    if (const CLI::App* sub = chosen(app)) {
        checkAfterParse(*sub);
    }
}

} // namespace fd::cli
