// The five programs on the command line: --help and --version answer on standard output
// (the windowed ones before the toolkit starts, so without a display), a usage error is one
// line that gives its reason and points to --help, with status 2, the same rules hold for
// every program, and every text names the program as it was started, which is how the
// installed names reach --help and the manual pages.
#include "cli/command_line.h"
#include "cli/parser.h"
#include "core/languages.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The exit status and standard output of one shell command. The code keeps its -1 when the pipe
// could not be opened or the shell did not end by a normal exit, so a check against 0 or 2 fails
// in both cases.
struct Outcome {
    int code = -1;
    std::string out;
};

/// Runs the shell command line; its exit status and standard output.
Outcome run(const std::string& command) {
    // The command is handed to a shell, so callers may write redirections, pipes and "; echo $?"
    // into it. Standard error is not captured unless the command itself redirects it into standard
    // output.
    Outcome result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 512> chunk{};
    // Each pass takes up to 512 bytes, and a count of 0 ends the loop at end of file or on a read
    // error. The length goes to append explicitly because the chunk has no terminating zero.
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
        result.out.append(chunk.data(), n);
    }
    // Closing waits for the shell to end, so it comes after the output is drained: a child still
    // writing to a closed pipe could be killed by SIGPIPE and its status lost.
    const int status = ::pclose(pipe);
    // The wait status packs the exit status with other bits; on Linux an exit with 2 arrives as
    // 512, which WEXITSTATUS turns back into 2. For a pipeline this is the status of its last
    // command, not of the program under test.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// A folder with links to the programs under their installed names, removed at the end.
class Installed : public testing::Test {
protected:
    void SetUp() override {
        // The six X characters are overwritten in place by mkdtemp, so the pattern must be a
        // writable string; dir takes the finished name after the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "fdlink-cli.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Spelling out std::pair in the first entry fixes the element type for the bare braces
        // that follow. The names here must stay in step with kNames, which the tests use to look
        // the links up.
        for (const auto& [target, name] : {std::pair{FDLINK_APP, "fdlink"},
                                           {FDLINK_CRCCALC, "fdlink-crccalc"},
                                           {FDLINK_APPSETUP, "fdlink-setup"},
                                           {FDLINK_FDQUERY, "fdlink-query"},
                                           {FDLINK_DEVSIM, "fdlink-devsim"}}) {
            // A relative target would be resolved against the temporary folder and not the working
            // directory, so the build has to supply absolute paths in these macros.
            fs::create_symlink(target, dir / name);
        }
    }
    // remove_all deletes the links themselves without following them, so the built programs stay.
    // Files that a test puts in the folder, such as the report of the probe, go with it.
    void TearDown() override { fs::remove_all(dir); }

    /// The program NAME of the folder, with no display of any kind.
    std::string command(const std::string& name, const std::string& args) const {
        // The path is in single quotes, while args is left bare so that the shell splits it and
        // acts on the redirections in it. Dropping QT_QPA_PLATFORM as well keeps a platform set
        // for the test run from hiding a program that starts the toolkit too early.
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
        // Searching backwards from position 0 can match at the very start or nowhere, which makes
        // this a prefix test. The space after the name matters: without it "Usage: fdlink" would
        // also accept the text of fdlink-setup.
        EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
        // The help texts carry the token {prog} where the name belongs; one left in the output
        // means that a text was printed without going through the replacement.
        EXPECT_EQ(help.out.find("{prog}"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;

        const Outcome version = run(command(name, "--version 2>/dev/null"));
        EXPECT_EQ(version.code, 0);
        // The whole output is compared, so a second line or a missing newline fails too.
        // FDLINK_VERSION is a string literal joined to its neighbours at compile time.
        EXPECT_EQ(version.out, name + " (fdlink) " FDLINK_VERSION "\n");
    }
}

TEST_F(Installed, AUsageErrorGivesItsReasonAndPointsToHelp) {
    struct Case {
        const char* name;
        const char* args;
        std::string reason;
        // Carries its own leading space because it is pasted directly after the program name: "
        // init" gives "see fdlink-setup init --help", and the empty default gives "see fdlink
        // --help".
        const char* command = ""; // whose --help the line points to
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
        {"fdlink-setup", "init --database", "--database needs a PATH", " init"},
        {"fdlink-query", "restart", "restart takes exactly one PORT"},
        {"fdlink-query", "--trace", "--trace needs a FILE"},
        {"fdlink-devsim", "--delay", "--delay needs a number of milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // Standard error only; the toolkit's own notes (XDG_RUNTIME_DIR) are left out.
        const Outcome error = run(
            command(name, std::string(c.args) + " 2>&1 >/dev/null | grep -v '^QStandardPaths'"));
        // With 2>&1 placed before >/dev/null, standard error goes to the pipe and standard output
        // is discarded; the reverse order would discard both. The setup row must give
        // "fdlink-setup: --database needs a PATH; see fdlink-setup init --help" and nothing more.
        EXPECT_EQ(error.out, name + ": " + c.reason + "; see " + name + c.command + " --help\n");
        // The run above ended in grep, whose status hides that of the program, so a second run
        // lets the shell print $? and the text "2" is compared.
        const Outcome status =
            run(command(name, std::string(c.args) + " >/dev/null 2>&1; echo $?"));
        EXPECT_EQ(status.out, "2\n");
    }
}

TEST_F(Installed, EveryProgramKeepsTheSameRulesForItsOptions) {
    // One table over the five programs: -h as --help, a sub-command's own help, a value
    // after "=", an option given twice, an unknown option. A usage error is its one line on
    // standard error and status 2; an answer goes to standard output with status 0.
    struct Case {
        const char* name;
        const char* args;
        int status;
        std::string out; // 0: how standard output starts; 2: the whole of standard error
    };
    // Some rows pin less obvious rules: "--json status --json x" counts as given twice although a
    // sub-command stands between the two, "passwd remove --help" starts with the usage of "passwd
    // add", and "status --help" of fdlink-query answers with the usage of the program.
    const Case cases[] = {
        {"fdlink", "-h", 0, "Usage: fdlink "},
        {"fdlink", "--trace=a.log --lang=en --version", 0, "fdlink (fdlink) "},
        {"fdlink", "--trace=a.log --trace b.log", 2,
         "fdlink: --trace given twice; see fdlink --help\n"},
        {"fdlink", "--setup --setup", 2, "fdlink: --setup given twice; see fdlink --help\n"},
        {"fdlink", "--password=secret-1", 2,
         "fdlink: unknown option --password; see fdlink --help\n"},
        {"fdlink-crccalc", "-h", 0, "Usage: fdlink-crccalc "},
        {"fdlink-crccalc", "--lang=bg --version", 0, "fdlink-crccalc (fdlink) "},
        {"fdlink-crccalc", "--lang en --lang=bg", 2,
         "fdlink-crccalc: --lang given twice; see fdlink-crccalc --help\n"},
        {"fdlink-setup", "-h", 0, "Usage: fdlink-setup init "},
        {"fdlink-setup", "init --help", 0, "Usage: fdlink-setup init --database PATH"},
        {"fdlink-setup", "init -h", 0, "Usage: fdlink-setup init --database PATH"},
        {"fdlink-setup", "passwd remove --help", 0, "Usage: fdlink-setup passwd add"},
        {"fdlink-setup", "remote-write --help", 0, "Usage: fdlink-setup remote-write URL"},
        {"fdlink-setup", "init --database=/x", 2,
         "fdlink-setup: init needs --monitor-url URL; see fdlink-setup init --help\n"},
        {"fdlink-setup", "init --database=/x --database /y --monitor-url=https://m/", 2,
         "fdlink-setup: --database given twice; see fdlink-setup init --help\n"},
        {"fdlink-setup", "remote-write https://m/ --shop a --shop=b", 2,
         "fdlink-setup: --shop given twice; see fdlink-setup remote-write --help\n"},
        {"fdlink-setup", "init --bogus", 2,
         "fdlink-setup: unknown option --bogus; see fdlink-setup init --help\n"},
        // An unknown option is named without what follows "=", which may be a secret.
        {"fdlink-setup", "init --password=secret-1", 2,
         "fdlink-setup: unknown option --password; see fdlink-setup init --help\n"},
        {"fdlink-query", "-h", 0, "Usage: fdlink-query "},
        {"fdlink-query", "status --help", 0, "Usage: fdlink-query "},
        {"fdlink-query", "--trace=a.log restart", 2,
         "fdlink-query: restart takes exactly one PORT; see fdlink-query --help\n"},
        {"fdlink-query", "--trace=a.log --trace b.log status x", 2,
         "fdlink-query: --trace given twice; see fdlink-query --help\n"},
        {"fdlink-query", "--json status --json x", 2,
         "fdlink-query: --json given twice; see fdlink-query --help\n"},
        {"fdlink-query", "status x --bogus", 2,
         "fdlink-query: unknown option --bogus; see fdlink-query --help\n"},
        {"fdlink-devsim", "-h", 0, "Usage: fdlink-devsim "},
        {"fdlink-devsim", "--delay=7 --version", 0, "fdlink-devsim (fdlink) "},
        {"fdlink-devsim", "--delay=7 --delay 8", 2,
         "fdlink-devsim: --delay given twice; see fdlink-devsim --help\n"},
        {"fdlink-devsim", "--bogus", 2,
         "fdlink-devsim: unknown option --bogus; see fdlink-devsim --help\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        const std::string name = c.name;
        // Bounded: a program that took a refused line for a run (the simulator) would not end.
        const std::string args = std::string(c.args);
        // The limit covers the program alone; echo runs in the outer shell afterwards. When the
        // time runs out, timeout exits with 124, so a hanging program shows up as "124" against
        // the expected status instead of blocking the suite.
        const Outcome status =
            run("timeout 20 " + command(name, args + " >/dev/null 2>&1; echo $?"));
        EXPECT_EQ(status.out, std::to_string(c.status) + "\n");
        if (c.status == 0) {
            const Outcome answer = run("timeout 20 " + command(name, args + " 2>/dev/null"));
            // A prefix is enough here, since the rest of a help text or the version number may
            // change; the full output is streamed to show what came instead.
            EXPECT_EQ(answer.out.rfind(c.out, 0), 0u) << answer.out;
        } else {
            const Outcome error =
                run("timeout 20 " + command(name, args + " 2>&1 >/dev/null | grep -v "
                                                         "'^QStandardPaths'"));
            // Errors are compared whole, so a second line, such as a usage text added after the
            // reason, fails the row.
            EXPECT_EQ(error.out, c.out);
        }
    }
}

TEST_F(Installed, TheWindowedProgramsLeaveTheToolkitItsOptionsAndTheirValues) {
    // Each value looks like an option: taken for one, it would be refused.
    const std::string qt = "-platform offscreen -qwindowtitle --not-ours --display --not-ours "
                           "-reverse -style=Fusion ";
    for (const std::string name : {"fdlink", "fdlink-crccalc"}) {
        SCOPED_TRACE(name);
        // The toolkit arguments come first, so --version is found only if the values are paired
        // off correctly: were -style=Fusion, which already holds its value, also given the next
        // argument, --version would be swallowed by it.
        const Outcome version = run(command(name, qt + "--version 2>/dev/null"));
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, name + " (fdlink) " FDLINK_VERSION "\n");
    }
}

TEST_F(Installed, TheProgramsThatHoldSecretsAreNotDumpable) {
    // The probe reports the attribute as the program ends, here after a usage error; the
    // calculator holds no secret and stays dumpable, which shows that the probe reads it.
    const fs::path report = dir / "dumpable";
    // These assignments stand before env, which passes them on to the program. ASAN_OPTIONS is in
    // double quotes so that the shell keeps the existing settings and appends one: without it,
    // AddressSanitizer stops a program when another library is preloaded ahead of its runtime.
    const std::string probe = std::string("LD_PRELOAD='") + FDTEST_DUMPABLE_PROBE +
                              "' FDTEST_DUMPABLE_FILE='" + report.string() +
                              "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    for (const auto& [name, dumpable] : {std::pair{"fdlink", "0\n"},
                                         {"fdlink-query", "0\n"},
                                         {"fdlink-setup", "0\n"},
                                         {"fdlink-crccalc", "1\n"}}) {
        SCOPED_TRACE(name);
        // The four programs share one report path. Removing the file first means that a program
        // whose probe wrote nothing yields an empty text and fails, instead of passing on the
        // answer of the program before it.
        fs::remove(report);
        const Outcome status =
            run(probe + command(name, "--no-such-option >/dev/null 2>&1; echo $?"));
        // Status 2 shows that the program got as far as its usage error, so the attribute read
        // next belongs to a run that ended where the test intends.
        EXPECT_EQ(status.out, "2\n");
        const Outcome attribute = run("cat '" + report.string() + "'");
        EXPECT_EQ(attribute.out, dumpable);
    }
}

// Calls the parser directly, without starting a program, which makes the fine rules of pairing
// options with values cheap to cover.
TEST(WindowedCommand, OwnOptionsToolkitOptionsAndWhatFitsNeither) {
    using Kind = fd::cli::WindowedCommand::Kind;
    // The second field names the value for error texts, as in "--trace needs a FILE"; an empty one
    // marks a flag, which refuses a value, as "--quiet=yes" shows.
    constexpr std::array<fd::cli::Option, 2> options = {{{"--trace", "FILE"}, {"--quiet", ""}}};
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::map<std::string, std::string, std::less<>> given; // Kind::Run
        std::string reason;                                    // Kind::UsageError
    };
    // A value option takes the next argument even if it looks like an option: "--trace --quiet"
    // traces to a file called "--quiet". An empty "--trace=" is an error and does not fall back to
    // the next argument. Toolkit options are accepted with one dash or two, own options need both,
    // and "=" works for -style, -stylesheet and -qmljsdebugger but not for -platform.
    const Case cases[] = {
        {{}, Kind::Run, {}, ""},
        {{"--trace", "t.log", "--quiet"}, Kind::Run, {{"--trace", "t.log"}, {"--quiet", ""}}, ""},
        {{"--trace=t.log"}, Kind::Run, {{"--trace", "t.log"}}, ""},
        {{"--trace", "a", "--trace", "b"}, Kind::UsageError, {}, "--trace given twice"},
        {{"--quiet", "--quiet"}, Kind::UsageError, {}, "--quiet given twice"},
        {{"--trace", "--quiet"}, Kind::Run, {{"--trace", "--quiet"}}, ""},
        {{"--trace"}, Kind::UsageError, {}, "--trace needs a FILE"},
        {{"--trace="}, Kind::UsageError, {}, "--trace needs a FILE"},
        {{"--trace=", "t.log"}, Kind::UsageError, {}, "--trace needs a FILE"},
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
        {{"-platform=offscreen"}, Kind::UsageError, {}, "unknown option -platform"},
        // Help is answered whatever else is given; then version.
        {{"-platform", "offscreen", "--help", "--bogus"}, Kind::Help, {}, ""},
        {{"-h"}, Kind::Help, {}, ""},
        {{"--bogus", "--help"}, Kind::Help, {}, ""},
        {{"--version", "--help"}, Kind::Help, {}, ""},
        {{"--version", "extra"}, Kind::Version, {}, ""},
    };
    for (const Case& c : cases) {
        // A copy, because the parser wants char* as main receives it and the strings in the table
        // are const.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv = {const_cast<char*>("fdlink")};
        // By reference, since argv stores pointers into these very strings; args must not change
        // or go away while argv is in use.
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The closing null pointer is in the array, as in a real argv, but outside the span. For
        // "--trace t.log --quiet" argv holds five entries and the span covers four, the program
        // name being the first.
        const auto command = fd::cli::parseWindowedCommand({argv.data(), argv.size() - 1}, options);
        std::string shown;
        for (const auto& a : c.args) {
            shown += a + " ";
        }
        EXPECT_EQ(command.kind, c.kind) << shown;
        // The table expects given to be empty for help, version and errors, so options read before
        // a mistake must not leak out: "--trace a --trace b" reports the repeat and no file.
        EXPECT_EQ(command.given, c.given) << shown;
        EXPECT_EQ(command.has("--quiet"), c.given.contains("--quiet")) << shown;
        EXPECT_EQ(command.reason, c.reason) << shown;
    }
}

TEST(CommandLine, SubCommandsTheirOptionsAndWhatDoesNotFit) {
    // A program of two levels as fdlink-setup's: "set" with a value, a repeated option and
    // arguments; "pair" that needs "add" or "drop".
    struct Parsed {
        // Optional, so that an option left out can be told from one with a value.
        std::optional<std::string> name;
        std::vector<std::string> tags;
        std::vector<std::string> words;
        bool quiet = false;
        std::string chosen; // the command's path
    };
    // Builds a new command line on each call and binds its options to the fields of parsed by
    // reference. The caller should pass a fresh Parsed, or values of an earlier parse would mix
    // with the new ones.
    const auto parse = [](const std::vector<std::string>& args, Parsed& parsed) {
        fd::cli::CommandLine line("prog", "{prog} help\n");
        line.needsCommand(line.root(), "no command");
        CLI::App& set = line.command(line.root(), "set", "set's help\n");
        line.value(set, "--name", parsed.name, "NAME");
        line.values(set, "--tag", parsed.tags, "TAG");
        line.flag(set, "--quiet", parsed.quiet);
        line.arguments(set, parsed.words);
        CLI::App& pair = line.command(line.root(), "pair", "pair's help\n");
        line.needsCommand(pair, "pair needs add or drop");
        line.command(pair, "add", "add's help\n");
        line.command(pair, "drop", "drop's help\n");
        // Throws UsageError for a line that does not fit, in which case the steps below are
        // skipped and chosen stays empty. Otherwise it yields the help or version text to print,
        // or nothing when the command is to be run.
        const auto answer = line.parse(args);
        const CLI::App* at = &line.root();
        // Steps down from the root to the deepest sub-command that was given: for "pair add" it
        // passes pair and stops at add. With none chosen it stays at the root.
        while (const CLI::App* sub = fd::cli::CommandLine::chosen(*at)) {
            at = sub;
        }
        parsed.chosen = fd::cli::CommandLine::path(*at);
        return answer ? answer->text : std::string();
    };
    struct Case {
        std::vector<std::string> args;
        std::string answer;  // the help or version printed
        std::string reason;  // of the usage error; empty: none
        std::string command; // whose --help it points to
    };
    // The last column is the deepest command reached before the mistake. A stray word is an
    // "unknown command" where sub-commands are expected and an "unexpected argument" at "pair
    // add", which has none. An empty value is refused in all its forms, "--name=" as well as
    // "--name" followed by an empty argument.
    const Case cases[] = {
        {{"-h"}, "prog help\n", "", ""},
        {{"set", "--help", "--bogus"}, "set's help\n", "", ""},
        {{"pair", "add", "-h"}, "add's help\n", "", ""},
        {{"--version"}, "prog (fdlink) " FDLINK_VERSION "\n", "", ""},
        {{}, "", "no command", ""},
        {{"sett"}, "", "unknown command sett", ""},
        {{"--bogus"}, "", "unknown option --bogus", ""},
        {{"pair"}, "", "pair needs add or drop", "pair"},
        {{"pair", "swap"}, "", "unknown pair command swap", "pair"},
        {{"pair", "add", "x"}, "", "unexpected argument x", "pair add"},
        {{"set", "--name"}, "", "--name needs a NAME", "set"},
        {{"set", "--name="}, "", "--name needs a NAME", "set"},
        {{"set", "--name=", "w"}, "", "--name needs a NAME", "set"},
        {{"set", "--name", ""}, "", "--name needs a NAME", "set"},
        {{"set", "--name=a", "--name", "b"}, "", "--name given twice", "set"},
        {{"set", "--quiet", "--quiet"}, "", "--quiet given twice", "set"},
        {{"set", "--quiet=yes"}, "", "--quiet takes no value", "set"},
        {{"set", "--tag"}, "", "--tag needs a TAG", "set"},
        {{"set", "-x"}, "", "unknown option -x", "set"},
        {{"pair", "add", "--name=a"}, "", "unknown option --name", "pair add"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        Parsed parsed;
        try {
            EXPECT_EQ(parse(c.args, parsed), c.answer) << shown;
            // Reached when parse returned normally, so a row that expects a reason fails here
            // instead of passing unnoticed. In the other direction, an unexpected throw fails
            // below, where its text meets an empty reason.
            EXPECT_EQ(c.reason, "") << shown << "parsed";
        } catch (const fd::cli::UsageError& error) {
            EXPECT_EQ(error.what(), c.reason) << shown;
            EXPECT_EQ(error.command(), c.command) << shown;
        }
    }
    // What a run is given: a value after "=" or as the next argument, a repeated option's
    // values in order, the arguments between the options.
    Parsed parsed;
    // The mixed order is deliberate: the words w1, w2 and w3 stand around the options, and --tag
    // appears in both spellings. The empty answer means that the line is to be run.
    EXPECT_EQ(
        parse({"set", "w1", "--name=n", "--tag", "a", "w2", "--tag=b", "--quiet", "w3"}, parsed),
        "");
    EXPECT_EQ(parsed.chosen, "set");
    EXPECT_EQ(parsed.name, "n");
    EXPECT_EQ(parsed.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed.words, (std::vector<std::string>{"w1", "w2", "w3"}));
    EXPECT_TRUE(parsed.quiet);
}

TEST(UsageError, IsOneLineNamingTheHelpToSee) {
    EXPECT_EQ(fd::cli::usageErrorText("fdlink-setup", "--database given twice", "init"),
              "fdlink-setup: --database given twice; see fdlink-setup init --help\n");
    // A line break inside the reason becomes a space, which keeps the message to one line even
    // when the reason repeats text from the user. Without a command, the help pointed to is that
    // of the program.
    EXPECT_EQ(fd::cli::usageErrorText("p", "a\nb"), "p: a b; see p --help\n");
}

TEST(ProgramName, IsArgv0WithoutFolderOrExeSuffix) {
    struct Case {
        const char* argv0;
        const char* name;
    };
    // Both kinds of slash end a folder, on any platform, and the suffix is dropped in either case
    // while the rest keeps its own. A bare ".exe" stays, since cutting it would leave nothing; a
    // path ending in a slash, an empty string and a null pointer give the fallback.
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
        // The message tests for null first because a null char pointer must not be streamed as a
        // string.
        EXPECT_EQ(fd::cli::programName(c.argv0, "fallback"), c.name)
            << (c.argv0 != nullptr ? c.argv0 : "(null)");
    }
}

TEST(Named, ReplacesEveryProgToken) {
    // Neighbouring tokens are each replaced and the text between them is kept. An unclosed "{prog"
    // is ordinary text and comes through unchanged.
    EXPECT_EQ(fd::cli::named("{prog} a {prog}{prog}", "x-y"), "x-y a x-yx-y");
    EXPECT_EQ(fd::cli::named("no token {prog", "x"), "no token {prog");
    EXPECT_EQ(fd::cli::named("", "x"), "");
}

} // namespace
