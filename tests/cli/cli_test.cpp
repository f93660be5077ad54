// The five programs on the command line: --help and --version answer on standard output
// (the windowed ones before the toolkit starts, so without a display), a usage error gives
// its reason and one line pointing to --help with status 2, and every text names the
// program as it was started, which is how the installed names reach --help and the
// manual pages.
#include "cli/command_line.h"
#include "core/languages.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
};

/// Runs the shell command line; its exit status and standard output.
Outcome run(const std::string& command) {
    Outcome result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 512> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        result.out.append(chunk.data(), n);
    }
    const int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// A folder with links to the programs under their installed names, removed at the end.
class Installed : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fdlink-cli.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        for (const auto& [target, name] : {std::pair{FDLINK_APP, "fdlink"},
                                           {FDLINK_CRCCALC, "fdlink-crccalc"},
                                           {FDLINK_APPSETUP, "fdlink-setup"},
                                           {FDLINK_FDQUERY, "fdlink-query"},
                                           {FDLINK_DEVSIM, "fdlink-devsim"}}) {
            fs::create_symlink(target, dir / name);
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    /// The program NAME of the folder, with no display of any kind.
    std::string command(const std::string& name, const std::string& args) const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + (dir / name).string() +
               "' " + args;
    }

    fs::path dir;
};

const char* const kNames[] = {"fdlink", "fdlink-crccalc", "fdlink-setup", "fdlink-query",
                              "fdlink-devsim"};

TEST_F(Installed, EveryProgramAnswersHelpAndVersionWithItsInstalledNameAndNoDisplay) {
    for (const std::string name : kNames) {
        SCOPED_TRACE(name);
        const Outcome help = run(command(name, "--help 2>/dev/null"));
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.out.find("{prog}"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;

        const Outcome version = run(command(name, "--version 2>/dev/null"));
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, name + " (fdlink) " FDLINK_VERSION "\n");
    }
}

TEST_F(Installed, AUsageErrorGivesItsReasonAndPointsToHelp) {
    struct Case {
        const char* name;
        const char* args;
        std::string reason;
    };
    // The windowed programs check their arguments before the toolkit starts, so these need
    // no display.
    const Case cases[] = {
        {"fdlink", "--no-such-option", "unknown option --no-such-option"},
        {"fdlink", "extra", "unexpected argument extra"},
        {"fdlink", "-platform", "-platform needs a value"},
        {"fdlink", "-platform offscreen extra", "unexpected argument extra"},
        {"fdlink", "-platform offscreen --trace", "--trace needs a FILE"},
        {"fdlink", "-platform offscreen --trace=", "--trace needs a FILE"},
        {"fdlink", "-platform offscreen --trace t.log more", "unexpected argument more"},
        {"fdlink", "--lang xx", "--lang takes " + fd::listedLanguageCodes() + ", not xx"},
        {"fdlink", "--lang", "--lang needs a LANG"},
        {"fdlink-crccalc", "--lang=EN", "--lang takes " + fd::listedLanguageCodes() + ", not EN"},
        {"fdlink-crccalc", "--no-such-option", "unknown option --no-such-option"},
        {"fdlink-crccalc", "-reverse --trace", "unknown option --trace"},
        {"fdlink-setup", "init --database", "--database needs a value"},
        {"fdlink-query", "restart", "restart takes exactly one PORT"},
        {"fdlink-query", "--trace", "--trace needs a FILE"},
        {"fdlink-devsim", "--delay", "--delay: needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // Standard error only; the toolkit's own notes (XDG_RUNTIME_DIR) are left out.
        const Outcome error = run(
            command(name, std::string(c.args) + " 2>&1 >/dev/null | grep -v '^QStandardPaths'"));
        EXPECT_EQ(error.out,
                  name + ": " + c.reason + "\nTry '" + name + " --help' for more information.\n");
        const Outcome status =
            run(command(name, std::string(c.args) + " >/dev/null 2>&1; echo $?"));
        EXPECT_EQ(status.out, "2\n");
    }
}

TEST_F(Installed, TheWindowedProgramsLeaveTheToolkitItsOptionsAndTheirValues) {
    // Each value looks like an option: taken for one, it would be refused.
    const std::string qt = "-platform offscreen -qwindowtitle --not-ours --display --not-ours "
                           "-reverse -style=Fusion ";
    for (const std::string name : {"fdlink", "fdlink-crccalc"}) {
        SCOPED_TRACE(name);
        const Outcome version = run(command(name, qt + "--version 2>/dev/null"));
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, name + " (fdlink) " FDLINK_VERSION "\n");
    }
}

TEST_F(Installed, TheProgramsThatHoldSecretsAreNotDumpable) {
    // The probe reports the attribute as the program ends, here after a usage error; the
    // calculator holds no secret and stays dumpable, which shows that the probe reads it.
    const fs::path report = dir / "dumpable";
    const std::string probe = std::string("LD_PRELOAD='") + FDTEST_DUMPABLE_PROBE +
                              "' FDTEST_DUMPABLE_FILE='" + report.string() +
                              "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    for (const auto& [name, dumpable] : {std::pair{"fdlink", "0\n"},
                                         {"fdlink-query", "0\n"},
                                         {"fdlink-setup", "0\n"},
                                         {"fdlink-crccalc", "1\n"}}) {
        SCOPED_TRACE(name);
        fs::remove(report);
        const Outcome status =
            run(probe + command(name, "--no-such-option >/dev/null 2>&1; echo $?"));
        EXPECT_EQ(status.out, "2\n");
        const Outcome attribute = run("cat '" + report.string() + "'");
        EXPECT_EQ(attribute.out, dumpable);
    }
}

TEST(WindowedCommand, OwnOptionsToolkitOptionsAndWhatFitsNeither) {
    using Kind = fd::cli::WindowedCommand::Kind;
    constexpr std::array<fd::cli::Option, 2> options = {{{"--trace", "FILE"}, {"--quiet", ""}}};
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::map<std::string, std::string, std::less<>> given; // Kind::Run
        std::string reason;                                    // Kind::UsageError
    };
    const Case cases[] = {
        {{}, Kind::Run, {}, ""},
        {{"--trace", "t.log", "--quiet"}, Kind::Run, {{"--trace", "t.log"}, {"--quiet", ""}}, ""},
        {{"--trace=t.log"}, Kind::Run, {{"--trace", "t.log"}}, ""},
        {{"--trace", "a", "--trace", "b"}, Kind::Run, {{"--trace", "b"}}, ""},
        {{"--trace", "--quiet"}, Kind::Run, {{"--trace", "--quiet"}}, ""},
        {{"--trace"}, Kind::UsageError, {}, "--trace needs a FILE"},
        {{"--trace="}, Kind::UsageError, {}, "--trace needs a FILE"},
        {{"--quiet=yes"}, Kind::UsageError, {}, "--quiet takes no value"},
        {{"--no-such-option"}, Kind::UsageError, {}, "unknown option --no-such-option"},
        {{"-trace", "t.log"}, Kind::UsageError, {}, "unknown option -trace"},
        {{"extra"}, Kind::UsageError, {}, "unexpected argument extra"},
        {{"-"}, Kind::UsageError, {}, "unexpected argument -"},
        // Every option of the toolkit, with the value of those that take one.
        {{"-platform",
          "offscreen",
          "-platformpluginpath",
          "/p",
          "-platformtheme",
          "t",
          "-plugin",
          "p",
          "-qwindowgeometry",
          "1x1",
          "-qwindowtitle",
          "t",
          "-qwindowicon",
          "i",
          "-geometry",
          "1x1",
          "-title",
          "t",
          "-icon",
          "i",
          "-reverse",
          "-session",
          "s",
          "-testability",
          "-style",
          "s",
          "-stylesheet",
          "s",
          "-widgetcount",
          "-qdevel",
          "-qdebug",
          "-qmljsdebugger",
          "port:1",
          "-display",
          ":1",
          "-name",
          "n",
          "-visual",
          "33",
          "-dograb",
          "-nograb"},
         Kind::Run,
         {},
         ""},
        {{"--platform", "offscreen", "--reverse"}, Kind::Run, {}, ""},
        {{"-style=Fusion", "-stylesheet=a.qss", "-qmljsdebugger=port:1"}, Kind::Run, {}, ""},
        {{"-qwindowtitle", "--no-such-option"}, Kind::Run, {}, ""},
        {{"-reverse", "x"}, Kind::UsageError, {}, "unexpected argument x"},
        {{"-platform"}, Kind::UsageError, {}, "-platform needs a value"},
        {{"--display"}, Kind::UsageError, {}, "--display needs a value"},
        {{"-platform=offscreen"}, Kind::UsageError, {}, "unknown option -platform=offscreen"},
        // The first of help, version and a usage error decides.
        {{"-platform", "offscreen", "--help", "--bogus"}, Kind::Help, {}, ""},
        {{"-h"}, Kind::Help, {}, ""},
        {{"--version", "extra"}, Kind::Version, {}, ""},
        {{"--bogus", "--help"}, Kind::UsageError, {}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv = {const_cast<char*>("fdlink")};
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const auto command = fd::cli::parseWindowedCommand({argv.data(), argv.size() - 1}, options);
        std::string shown;
        for (const auto& a : c.args) {
            shown += a + " ";
        }
        EXPECT_EQ(command.kind, c.kind) << shown;
        EXPECT_EQ(command.given, c.given) << shown;
        EXPECT_EQ(command.has("--quiet"), c.given.contains("--quiet")) << shown;
        EXPECT_EQ(command.reason, c.reason) << shown;
    }
}

TEST(ProgramName, IsArgv0WithoutFolderOrExeSuffix) {
    struct Case {
        const char* argv0;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/bin/fdlink-setup", "fdlink-setup"},
        {"./appsetup", "appsetup"},
        {"appsetup", "appsetup"},
        {R"(C:\fdlink\appsetup.exe)", "appsetup"},
        {"APPSETUP.EXE", "APPSETUP"},
        {".exe", ".exe"},
        {"/usr/bin/", "fallback"},
        {"", "fallback"},
        {nullptr, "fallback"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fd::cli::programName(c.argv0, "fallback"), c.name)
            << (c.argv0 != nullptr ? c.argv0 : "(null)");
    }
}

TEST(Named, ReplacesEveryProgToken) {
    EXPECT_EQ(fd::cli::named("{prog} a {prog}{prog}", "x-y"), "x-y a x-yx-y");
    EXPECT_EQ(fd::cli::named("no token {prog", "x"), "no token {prog");
    EXPECT_EQ(fd::cli::named("", "x"), "");
}

} // namespace
