#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <iostream>

#include "app/build_info.h"

namespace app {
namespace {

// The program's own options (--help and --version are declared by the parser itself).
void declareOptions(QCommandLineParser& parser) {
    parser.addOption(
        {QStringLiteral("log"),
         QStringLiteral("Writes the figures of every tick to <file>, a new CSV file: the wall-clock "
                        "time, the seconds since Start, the eleven read-outs, the three bars and "
                        "the tick's status."),
         QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("record"),
         QStringLiteral("Records the raw counter readings of every Start, tick and Stop to <file>, "
                        "a new file that kvt-replay replays to the same figures."),
         QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("counters"),
         QStringLiteral("How the counters are reached: perf, the kernel's perf events (no driver; counting "
                        "every program on a processor needs kernel.perf_event_paranoid <= 0 or "
                        "CAP_PERFMON), or msr, the driver msr.sys and its register writes."),
         QStringLiteral("perf|msr")});
}

// Fills the options from a parsed command line; an error text when a value is not acceptable.
QString readOptions(const QCommandLineParser& parser, Options& options) {
    for (const char* name : {"log", "record"}) {
        const QStringList values = parser.values(QString::fromLatin1(name));
        if (values.size() > 1) {
            return QStringLiteral("--%1 is given more than once.").arg(QString::fromLatin1(name));
        }
        if (!values.isEmpty() && values.constFirst().isEmpty()) {
            return QStringLiteral("--%1 needs a file name.").arg(QString::fromLatin1(name));
        }
    }
    options.log = parser.value(QStringLiteral("log")).toLocal8Bit().toStdString();
    options.record = parser.value(QStringLiteral("record")).toLocal8Bit().toStdString();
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
    return {};
}

// The parser's own usage line names the program after the application object's arguments, or
// "<executable_name>" when there is none yet, as here in the program: the line is written here.
QString helpText(const QCommandLineParser& parser, const ProgramText& program) {
    QString text = parser.helpText();
    text.remove(0, text.indexOf(QLatin1Char('\n')) + 1);
    return QStringLiteral("Usage: %1 [options]\n").arg(QString::fromStdString(program.name)) + text;
}

std::string wrapped(const std::string& paragraph) {
    constexpr std::size_t Width = 78;
    std::string result;
    std::size_t column = 0;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        std::size_t end = paragraph.find(' ', start);
        if (end == std::string::npos) {
            end = paragraph.size();
        }
        const std::string word = paragraph.substr(start, end - start);
        if (column > 0 && column + 1 + word.size() > Width) {
            result += '\n';
            column = 0;
        } else if (column > 0) {
            result += ' ';
            ++column;
        }
        result += word;
        column += word.size();
        start = end + 1;
    }
    return result + '\n';
}

}  // namespace

CommandLine parseCommandLine(const ProgramText& program, const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    // "-platform" is one unknown option, not eight unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A trailing line feed of the description would show as an empty line.
    std::string summary = wrapped(program.summary);
    summary.pop_back();
    parser.setApplicationDescription(QString::fromStdString(summary));
    // Declared here rather than with addHelpOption(): that one also offers Qt's own options, which the
    // program does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the program's name and version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    declareOptions(parser);

    QStringList words{QString::fromStdString(program.name)};
    for (const std::string& argument : arguments) {
        words << QString::fromLocal8Bit(argument.c_str());
    }

    CommandLine result;
    QString mistake;
    if (!parser.parse(words)) {
        mistake = parser.errorText();
    } else if (parser.isSet(help)) {
        result.output = helpText(parser, program).toStdString() + '\n' + wrapped(program.driverImage);
        return result;
    } else if (parser.isSet(version)) {
        result.output = program.name + ' ' + Version + '\n';
        return result;
    } else if (!parser.positionalArguments().isEmpty()) {
        mistake = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    } else {
        result.options.counters = program.defaultCounters;
        mistake = readOptions(parser, result.options);
    }
    if (!mistake.isEmpty()) {
        result.exitCode = 2;
        result.errors =
            program.name + ": " + mistake.toStdString() + '\n' + helpText(parser, program).toStdString();
        return result;
    }
    result.run = true;
    return result;
}

CommandLine readCommandLine(const ProgramText& program, int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    CommandLine commandLine = parseCommandLine(program, arguments);
    std::cout << commandLine.output << std::flush;
    std::cerr << commandLine.errors << std::flush;
    return commandLine;
}

}  // namespace app
