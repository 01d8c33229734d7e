/*
 * Turns the program's arguments into an Options record, or into the help, the version or a
 * one-line mistake with exit code 2, before any window exists. parseCommandLine gives one
 * QCommandLineParser the help and version options plus programOptions(), and the same list later
 * renders --help through helpText and wrapped. readOptions fills the general options and then
 * hands over to readHeadlessOptions, which has to run second because its --interval and --json
 * checks read the log and record paths just set. The headless functions derive a headless run's
 * sampling period and track-bar position from the finished Options.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "app/build_info.h"
#include "measure/engine.h"
#include "platform/processor_list.h"

namespace app {
namespace {

// The program's own options, after --help and --version.
QList<QCommandLineOption> programOptions() {
    // The order here is the order of --help after -h and -v. An entry with a third string takes a
    // value, and that string is the <name> helpText prints after the option; a flag has only a
    // name and a description.
    return {
        {QStringLiteral("log"),
         QStringLiteral("Writes the figures of every tick to <file>, a new CSV file: the wall-clock "
                        "time, the seconds since Start, the eleven read-outs, the three bars and "
                        "the tick's status. With - the rows go to standard output."),
         QStringLiteral("file")},
        {QStringLiteral("record"),
         QStringLiteral("Records the raw counter readings of every Start, tick and Stop to <file>, "
                        "a new file that kvt-replay replays to the same figures. With - the "
                        "readings go to standard output."),
         QStringLiteral("file")},
        {QStringLiteral("counters"),
         QStringLiteral(
             "How the counters are reached (<access>): perf, the kernel's perf events (no driver; counting "
             "every program on a processor needs kernel.perf_event_paranoid <= 0 or "
             "CAP_PERFMON), or msr, the driver msr.sys and its register writes."),
         QStringLiteral("access")},
        {QStringLiteral("processors"),
         QString::fromUtf8(
             "Opens the Processors window with the main window (F2 or the charts' context menu "
             "open it later): every logical processor's usage, instructions per cycle and MHz, "
             "with the one a run measures marked. A run measures the processor the window runs "
             "on at Start; to choose processor N, start the program with taskset\xC2\xA0-c\xC2\xA0N.")},
        {QStringLiteral("headless"),
         QStringLiteral("Measures without a window and needs no display: every processor at each interval, "
                        "shown as a table on standard output (plain text when that is not a terminal), as "
                        "JSON lines with --json, or served to Prometheus with --serve. It ends after --count "
                        "intervals, or at SIGINT, SIGTERM or SIGHUP, with exit code 0.")},
        {QStringLiteral("interval"),
         QStringLiteral("With --headless: the <seconds> between two samplings, 0.05 to 86400 (default 1). "
                        "A run with --log or --record keeps the window's ticks: 0.077 times a track-bar "
                        "position from 1 to 10 (default 0.77)."),
         QStringLiteral("seconds")},
        {QStringLiteral("count"),
         QStringLiteral("With --headless: ends after <n> intervals (default: at an end signal)."),
         QStringLiteral("n")},
        {QStringLiteral("no-user"),
         QStringLiteral("With --headless: counts nothing of what runs in user mode (the window's User mode "
                        "unticked).")},
        {QStringLiteral("no-os"),
         QStringLiteral("With --headless: counts nothing of what runs in the kernel (the window's OS mode "
                        "unticked).")},
        {QStringLiteral("json"),
         QStringLiteral("With --headless: one JSON object a line in place of the table (the fields are "
                        "listed in the manual page).")},
        {QStringLiteral("sensors"),
         QStringLiteral(
             "With --headless: the table shows each processor's busy clock, its core's idle states "
             "and temperature, and a line a package with its power, in place of the counters' "
             "figures (the JSON lines and the metrics always carry them).")},
        {QStringLiteral("cpus"),
         QStringLiteral("With --headless: only these processors in the table, the JSON lines and the "
                        "metrics (and in their summary, all), given as taskset -c takes them: numbers and "
                        "ranges such as 0-3,8."),
         QStringLiteral("list")},
        {QStringLiteral("serve"),
         QStringLiteral("With --headless: serves the figures for Prometheus at http://ADDRESS:PORT/metrics; "
                        "<port> is PORT or ADDRESS:PORT ([ADDRESS]:PORT for IPv6), on 127.0.0.1 unless an "
                        "address is given; :PORT listens on every address."),
         QStringLiteral("port")},
    };
}

// --serve's value: PORT, ADDRESS:PORT, [IPV6]:PORT or :PORT (every address). An error text, or empty.
QString readServe(const QString& value, Options& options) {
    // Splits at the last colon so an IPv6 address keeps its own colons: "[::1]:9090" gives address
    // "[::1]", stripped below to "::1", and port "9090"; "8080" has no colon and binds 127.0.0.1.
    const QString mistake = QStringLiteral("--serve takes PORT or ADDRESS:PORT, not '%1'.").arg(value);
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    QString address = colon < 0 ? QStringLiteral("127.0.0.1") : value.left(colon);
    const QString port = colon < 0 ? value : value.mid(colon + 1);
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']'))) {
        address = address.mid(1, address.size() - 2);
    } else if (address.contains(QLatin1Char(':'))) {
        return mistake;  // an IPv6 address needs its brackets, or its last group reads as the port
    }
    if (colon >= 0 && address.isEmpty()) {
        address = value.startsWith(QLatin1Char('[')) ? QString() : QStringLiteral("0.0.0.0");
    }
    bool number = false;
    const uint portNumber = port.toUInt(&number);
    // The number test comes first, so an empty port never reaches front(); the leading-digit test
    // refuses a port such as "+80", and the range is 1 to 65535.
    if (address.isEmpty() || !number || portNumber < 1 || portNumber > 65535 || !port.front().isDigit() ||
        address.contains(QLatin1Char(' '))) {
        return mistake;
    }
    options.serveAddress = address.toStdString();
    options.servePort = static_cast<int>(portNumber);
    return {};
}

// The options of a headless run; an error text when one is not acceptable.
QString readHeadlessOptions(const QCommandLineParser& parser, Options& options) {
    // Set before the loop, which refuses any headless option given without it rather than ignoring
    // it.
    options.headless = parser.isSet(QStringLiteral("headless"));
    for (const char* name :
         {"headless", "interval", "count", "no-user", "no-os", "json", "sensors", "cpus", "serve"}) {
        const QString option = QString::fromLatin1(name);
        // A name that optionNames() lists twice counts as given twice, and each of these options
        // may appear at most once.
        if (parser.optionNames().count(option) > 1) {
            return QStringLiteral("--%1 is given more than once.").arg(option);
        }
        if (!options.headless && parser.isSet(option)) {
            return QStringLiteral("--%1 needs --headless.").arg(option);
        }
    }
    if (parser.isSet(QStringLiteral("interval"))) {
        const QString value = parser.value(QStringLiteral("interval"));
        bool number = false;
        const double seconds = value.toDouble(&number);
        if (!number || !(seconds >= 0.05 && seconds <= 86400)) {
            return QStringLiteral("--interval takes seconds from 0.05 to 86400, not '%1'.").arg(value);
        }
        // Rounds to the nearest millisecond: 0.2314 s gives 231.4 + 0.5, truncated to 231.
        options.intervalMilliseconds = static_cast<int>(seconds * 1000 + 0.5);
        const bool keeping = !options.log.empty() || !options.record.empty();
        // With a log or recording the value must be exactly 77, 154 and so on up to 770 ms: 0.231
        // passes as 3 × 77, while 0.05 (50 ms) and 0.2314 (rounded to 231 but 0.4 ms off) are
        // refused.
        if (keeping && (options.intervalMilliseconds % 77 != 0 || options.intervalMilliseconds > 770 ||
                        std::abs(seconds * 1000 - options.intervalMilliseconds) > 1e-6)) {
            return QStringLiteral(
                       "--log and --record keep the window's ticks: --interval takes 0.077 "
                       "times a track-bar position from 1 to 10, not '%1'.")
                .arg(value);
        }
    }
    if (parser.isSet(QStringLiteral("count"))) {
        const QString value = parser.value(QStringLiteral("count"));
        bool number = false;
        options.count = value.toULongLong(&number);
        // The number test runs first so front() never sees an empty value; the leading-digit test
        // refuses "+5", and 0 is refused because 0 in Options means running until an end signal.
        if (!number || options.count == 0 || !value.front().isDigit()) {
            return QStringLiteral("--count takes a whole number of intervals from 1 on, not '%1'.")
                .arg(value);
        }
    }
    options.userMode = !parser.isSet(QStringLiteral("no-user"));
    options.osMode = !parser.isSet(QStringLiteral("no-os"));
    // Each flag only clears its mode, so both cleared is the one combination refused.
    if (!options.userMode && !options.osMode) {
        return QStringLiteral("--no-user and --no-os together leave nothing to count.");
    }
    options.json = parser.isSet(QStringLiteral("json"));
    options.sensors = parser.isSet(QStringLiteral("sensors"));
    // A log or recording on "-" would share standard output with the JSON lines; the message names
    // --log when the log is the one on "-".
    if (options.json && (options.log == "-" || options.record == "-")) {
        return QStringLiteral("--json and --%1 - both want standard output.")
            .arg(options.log == "-" ? QStringLiteral("log") : QStringLiteral("record"));
    }
    // readProcessorList reports an unreadable list through a non-empty mistake text; otherwise its
    // processors replace the empty default, which means every processor.
    if (parser.isSet(QStringLiteral("cpus"))) {
        const platform::ProcessorList list =
            platform::readProcessorList(parser.value(QStringLiteral("cpus")).toStdString());
        if (!list.mistake.empty()) {
            return QStringLiteral("--cpus takes processor numbers and ranges such as 0-3,8: %1.")
                .arg(QString::fromStdString(list.mistake));
        }
        options.cpus = list.processors;
    }
    // --serve is checked last, so its result is this function's result, and every earlier field is
    // already filled when it fails.
    if (parser.isSet(QStringLiteral("serve"))) {
        return readServe(parser.value(QStringLiteral("serve")), options);
    }
    return {};
}

// Fills the options from a parsed command line; an error text when a value is not acceptable.
QString readOptions(const QCommandLineParser& parser, Options& options) {
    // Repeats and an empty value such as "--log=" are refused before reading, since only one value
    // is read below.
    for (const char* name : {"log", "record"}) {
        const QStringList values = parser.values(QString::fromLatin1(name));
        if (values.size() > 1) {
            return QStringLiteral("--%1 is given more than once.").arg(QString::fromLatin1(name));
        }
        if (!values.isEmpty() && values.constFirst().isEmpty()) {
            return QStringLiteral("--%1 needs a file name.").arg(QString::fromLatin1(name));
        }
    }
    // File names go through toLocal8Bit so they reach the file system in the locale's encoding; an
    // unset option leaves the string empty, which means no log or recording.
    options.log = parser.value(QStringLiteral("log")).toLocal8Bit().toStdString();
    options.record = parser.value(QStringLiteral("record")).toLocal8Bit().toStdString();
    options.processors = parser.isSet(QStringLiteral("processors"));
    // Only the exact words perf and msr are taken; without the option, the default that
    // parseCommandLine set from ProgramText stays.
    const QStringList counters = parser.values(QStringLiteral("counters"));
    if (counters.size() > 1) {
        return QStringLiteral("--counters is given more than once.");
    }
    if (!counters.isEmpty()) {
        if (counters.constFirst() == QLatin1String("perf")) {
            options.counters = msr::CounterAccess::Perf;
        } else if (counters.constFirst() == QLatin1String("msr")) {
            options.counters = msr::CounterAccess::Msr;
        } else {
            return QStringLiteral("--counters takes perf or msr, not '%1'.").arg(counters.constFirst());
        }
    }
    // Runs last because its checks read the log and record paths filled above.
    return readHeadlessOptions(parser, options);
}

// `paragraph` in lines of at most 79 columns (a word longer than that has a line of its own), each line
// after the first indented by `indent`. Breaks only at spaces: a path or a command is never cut in two. A
// line feed in it starts a new line.
std::string wrapped(const std::string& paragraph, std::size_t indent = 0, std::size_t column = 0) {
    // Each line feed splits the text: the part before it continues from the current column, the
    // rest starts again at column 0, and each part ends with its own line feed.
    if (const std::size_t feed = paragraph.find('\n'); feed != std::string::npos) {
        return wrapped(paragraph.substr(0, feed), indent, column) +
               wrapped(paragraph.substr(feed + 1), indent);
    }
    constexpr std::size_t Width = 79;
    std::string result;
    std::size_t start = 0;
    bool first = true;
    // The <= lets the text after the last space be read as a word; a run of spaces yields empty
    // words, which are skipped, so it collapses to one space.
    while (start <= paragraph.size()) {
        std::size_t end = paragraph.find(' ', start);
        if (end == std::string::npos) {
            end = paragraph.size();
        }
        std::string word = paragraph.substr(start, end - start);
        start = end + 1;
        if (word.empty()) {
            continue;
        }
        // Columns count characters: a no-break space is two bytes and one column.
        std::size_t width = word.size();
        for (std::size_t at = 0; (at = word.find(NoBreak, at)) != std::string::npos; at += 2) {
            --width;
        }
        // A word joins the current line only if a space and the word still fit in 79 columns; the
        // first word skips this test, so an over-long word gets a line to itself. Example: at
        // column 70 a 9-column word needs 80 and moves to a new line indented by `indent`.
        if (!first && column + 1 + width > Width) {
            result += '\n';
            result.append(indent, ' ');
            column = indent;
        } else if (!first) {
            result += ' ';
            ++column;
        }
        // The no-break spaces turn into plain spaces only after the break was decided, so the
        // joined words were measured and placed as one word.
        for (std::size_t at = 0; (at = word.find(NoBreak)) != std::string::npos;) {
            word.replace(at, 2, 1, ' ');
        }
        result += word;
        column += width;
        first = false;
    }
    return result + '\n';
}

// The help, from the options the parser was given: the one list of the program's options.
std::string helpText(const QList<QCommandLineOption>& options, const ProgramText& program) {
    constexpr std::size_t DescriptionColumn = 24;
    std::string text = "Usage: " + program.name + " [options]\n" + wrapped(program.summary) + "\nOptions:\n";
    for (const QCommandLineOption& option : options) {
        std::string names;
        for (const QString& name : option.names()) {
            // A one-letter name gets one dash and a longer one two, so the help shows "-h,
            // --help".
            names += names.empty() ? "" : ", ";
            names += (name.size() == 1 ? "-" : "--") + name.toStdString();
        }
        if (!option.valueName().isEmpty()) {
            names += " <" + option.valueName().toStdString() + ">";
        }
        std::string line = "  " + names;
        line.append(line.size() < DescriptionColumn ? DescriptionColumn - line.size() : 1, ' ');
        text += line + wrapped(option.description().toStdString(), DescriptionColumn, line.size());
    }
    return text;
}

// The options the parser did not know, as the user wrote them: with their dashes (the parser drops them).
QString unknownOptions(const QStringList& names, const QStringList& words) {
    QStringList written;
    for (const QString& name : names) {
        // The guessed spelling, kept when the name is not found among the words.
        QString form = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        // Searches the words after the program's name, up to a "--" that ends the options, for the
        // spelling used: "-platform=x" is cut at '=' to "-platform" and shown as typed.
        for (const QString& word : words.mid(1)) {
            if (word == QLatin1String("--")) {
                break;
            }
            const QString option = word.section(QLatin1Char('='), 0, 0);
            if (option == QLatin1Char('-') + name || option == QStringLiteral("--") + name) {
                form = option;
                break;
            }
        }
        written << form;
    }
    // One unknown option gets its own sentence; several are joined with commas.
    return written.size() == 1
               ? QStringLiteral("Unknown option '%1'.").arg(written.constFirst())
               : QStringLiteral("Unknown options: %1.").arg(written.join(QStringLiteral(", ")));
}

}  // namespace

int headlessIntervalMilliseconds(const Options& options) {
    // readHeadlessOptions never stores less than 50, so a positive value is always one that was
    // given.
    if (options.intervalMilliseconds > 0) {
        return options.intervalMilliseconds;
    }
    return headlessKeepsWindowTicks(options) ? 10 * measure::MillisecondsPerPosition : 1000;
}

bool headlessKeepsWindowTicks(const Options& options) {
    // The same test readHeadlessOptions makes before holding --interval to the track bar's steps.
    return !options.log.empty() || !options.record.empty();
}

std::chrono::nanoseconds headlessInterval(const Options& options) {
    const std::chrono::milliseconds interval(headlessIntervalMilliseconds(options));
    // Only a run that keeps the window's ticks converts its interval through
    // measure::effectivePeriod; any other run samples at exactly the milliseconds asked for.
    return headlessKeepsWindowTicks(options) ? measure::effectivePeriod(interval) : interval;
}

int headlessPosition(const Options& options) {
    const int interval = headlessIntervalMilliseconds(options);
    // 231 ms gives position 3; an interval that is not a multiple of 77 up to 770, such as the
    // default 1000 ms, falls back to 10.
    return interval % 77 == 0 && interval <= 770 ? interval / 77 : 10;
}

CommandLine parseCommandLine(const ProgramText& program, const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    // "-platform" is one unknown option, not eight unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Declared here rather than with addHelpOption(): that one also offers Qt's own options, which the
    // program does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the program's name and version and exits."));
    const QList<QCommandLineOption> options = QList<QCommandLineOption>{help, version} + programOptions();
    parser.addOptions(options);

    // QCommandLineParser::parse takes its first word as the program's name, so the name leads the
    // list; the arguments are decoded from the locale's encoding.
    QStringList words{QString::fromStdString(program.name)};
    for (const std::string& argument : arguments) {
        words << QString::fromLocal8Bit(argument.c_str());
    }

    CommandLine result;
    QString mistake;
    // The branches run in order: a parse failure wins over --help, --help over --version, and
    // options are read only when neither was asked for and no positional argument was given.
    if (!parser.parse(words)) {
        mistake = parser.errorText();
        // When unknown options caused the failure, the parser's text is replaced by one that shows
        // each option as typed, dashes included.
        if (!parser.unknownOptionNames().isEmpty()) {
            mistake = unknownOptions(parser.unknownOptionNames(), words);
        }
    } else if (parser.isSet(help)) {
        // The help ends with a blank line and the wrapped text about where msr.sys is looked for.
        result.output = helpText(options, program) + '\n' + wrapped(program.driverImage);
        return result;
    } else if (parser.isSet(version)) {
        result.output = program.name + ' ' + Version + '\n';
        return result;
    } else if (!parser.positionalArguments().isEmpty()) {
        mistake = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    } else {
        // The program's default access is set before readOptions so that --counters can override
        // it.
        result.options.counters = program.defaultCounters;
        mistake = readOptions(parser, result.options);
    }
    if (!mistake.isEmpty()) {
        // run stays false; errors holds the mistake prefixed with the program's name, then the
        // hint to try --help.
        result.exitCode = 2;
        result.errors = program.name + ": " + mistake.toStdString() + "\nTry '" + program.name +
                        " --help' for more information.\n";
        return result;
    }
    result.run = true;
    return result;
}

CommandLine readCommandLine(const ProgramText& program, int argc, char** argv) {
    std::vector<std::string> arguments;
    // argv[0] is skipped: parseCommandLine puts program.name in its place, so messages show the
    // name from ProgramText rather than the path the program was started by.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    CommandLine commandLine = parseCommandLine(program, arguments);
    // Both strings are empty when there is nothing to say; flushing here keeps the text ahead of
    // whatever the run writes next.
    std::cout << commandLine.output << std::flush;
    std::cerr << commandLine.errors << std::flush;
    return commandLine;
}

}  // namespace app
