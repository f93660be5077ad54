#include "cli/usage.h"

#include "cli/command_line.h"

#include <iostream>

namespace fd::cli {

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string usageErrorText(std::string_view name, std::string_view reason,
                           std::string_view command) {
    const std::string prog(name);
    const std::string help =
        prog + (command.empty() ? std::string() : " " + std::string(command)) + " --help";
    return prog + ": " + oneLine(std::string(reason)) + "; see " + help + "\n";
}

int runMain(const std::string& name, int refusedStatus, const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& error) {
        std::cerr << usageErrorText(name, named(error.what(), name), error.command()) << std::flush;
        return kUsageExit;
    } catch (const Stop& stop) {
        std::cerr << name << ": " << oneLine(named(stop.what(), name)) << std::endl;
        return stop.status;
    } catch (const std::exception& error) {
        std::cerr << name << ": " << oneLine(named(error.what(), name)) << std::endl;
        return refusedStatus;
    }
}

} // namespace fd::cli
