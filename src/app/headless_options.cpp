/*
 * Turns the command line into one HeadlessOptions value that names a single action and carries its
 * operands, or into a usage error with a ready message. Nothing is printed, opened or executed
 * here; the caller acts on the result. Parsing goes through QCommandLineParser first, then through
 * checks on blank values and on options that exclude or need each other, and only then are the
 * fields filled. The first problem found ends the parse, so the order of the checks decides which
 * message the user sees.
 */
#include "app/headless_options.h"

#include "settings/version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace orvidane {

namespace {

const char PROGRAM[] = "orvidane-headless";

// This text is written by hand and nothing ties it to the code, so a changed exit status, file
// name or default has to be changed here as well.
const char DESCRIPTION[] =
    "Monitors an ethylene-oxide sterilizer over its serial line without a window, for kiosks,\n"
    "servers and service units. It paces the sterilizer's controller board, records each cycle in a\n"
    "CSV file, builds a PDF report for every cycle that ends normally, and prints every status\n"
    "message, time-stamped, on standard output until SIGINT or SIGTERM.\n"
    "\n"
    "Files:\n"
    "  settings  config.json in the default data root: the folder Orvidane under $LOCALAPPDATA\n"
    "            when that is set, otherwise under $XDG_DATA_HOME (by default ~/.local/share).\n"
    "            It is written with the defaults on the first start.\n"
    "  records   cycles/ (a CSV file per cycle) and graphs/ (a PDF report per cycle) in the data\n"
    "            root that the settings name (data_root, the default data root unless changed).\n"
    "  log       monitor.log in that data root.\n"
    "  ledger    cycles/ledger.csv: a hash-chained row for every finished cycle file and report\n"
    "            and every decision on a load (--release), checked by --verify.\n"
    "  profiles  cycle_profiles in the settings: the limits --check applies per cycle name.\n"
    "  archive   with archive_url set in the settings, every ledger row and its file is also sent\n"
    "            to the department's PostgreSQL archive as sterilizer_id (by default host:port);\n"
    "            --archive-init sets the archive up, --archive-add-sterilizer gives a sterilizer's\n"
    "            records to the one login that may write them, --archive-verify compares the\n"
    "            archive with the ledger.\n"
    "\n"
    "One copy runs at a time; a copy started with --data-root is one per data root, so a second\n"
    "sterilizer on the same computer gets its own --port and --data-root. A second copy prints\n"
    "that another one runs and exits.\n"
    "\n"
    "Exit status:\n"
    "  0  after SIGINT or SIGTERM, or when another copy runs; --verify: every record intact;\n"
    "     --archive-verify: the archive matches the ledger and the files; --check: PASS;\n"
    "     --release: the decision is recorded\n"
    "  1  when the settings cannot be loaded; --verify and --seal: the data root does not exist,\n"
    "     is not a folder or cannot be read; --verify: a record changed or missing, the ledger\n"
    "     edited, or missing while records are there, or an entry of cycles/ or graphs/ that\n"
    "     cannot be checked (a link, a name that is not text); --seal: a monitor runs or the\n"
    "     ledger cannot take the rows; --archive-init, --archive-add-sterilizer, --archive-verify:\n"
    "     the archive refused or cannot be reached, or a difference was found; --check: FAIL;\n"
    "     --release: the file or the ledger cannot be read or written\n"
    "  2  on bad usage; --release: the release rules forbid the decision (the message says why)\n"
    "  3  --verify: all intact, but some files are not in the ledger (--seal enters them);\n"
    "     --check: NO PROFILE (no usable profile for the cycle's name in the settings, or one\n"
    "     that sets no limit)";

// Every option of the program, declared once.
const QString DATA_ROOT = QStringLiteral("data-root");
const QString PORT = QStringLiteral("port");
const QString CONSOLE = QStringLiteral("console");
const QString VERIFY = QStringLiteral("verify");
const QString SEAL = QStringLiteral("seal");
const QString ARCHIVE_INIT = QStringLiteral("archive-init");
// An option takes a single value, here the sterilizer's name; the login and the address that
// follow it arrive as positional arguments.
const QString ARCHIVE_ADD_STERILIZER = QStringLiteral("archive-add-sterilizer");
const QString ARCHIVE_VERIFY = QStringLiteral("archive-verify");
const QString CHECK = QStringLiteral("check");
const QString RELEASE = QStringLiteral("release");
const QString DECISION = QStringLiteral("decision");
const QString BY = QStringLiteral("by");
const QString BI = QStringLiteral("bi");
const QString COMMENT = QStringLiteral("comment");

// Entries with a third string take a value, and that string is its placeholder in the help;
// entries without one are plain switches.
QList<QCommandLineOption> options() {
    return {
        {DATA_ROOT,
         QStringLiteral("Keep the cycle records and the log in <dir> for this run instead of the settings' "
                        "data root. The settings file is not changed."),
         QStringLiteral("dir")},
        {PORT,
         QStringLiteral("Read the sterilizer on the serial port <port> (such as /dev/ttyUSB1) for this run "
                        "instead of the settings' port, and no other: while it is missing, the program waits "
                        "for it. The settings file is not changed."),
         QStringLiteral("port")},
        {CONSOLE, QStringLiteral("Also print every serial-console text, time-stamped.")},
        {VERIFY,
         QStringLiteral("Check the cycle files and reports of the data root against their ledger, print "
                        "intact, changed, missing or not in ledger for each and the counts, and exit.")},
        {SEAL, QStringLiteral("Enter the cycle files and reports that the ledger does not know (kept from "
                              "before it) as sealed late, and exit. Not while a monitor runs.")},
        {ARCHIVE_INIT,
         QStringLiteral("Create or upgrade the department archive's schema and its writer and reader roles "
                        "at the PostgreSQL address <url> (a password belongs in ~/.pgpass, not in <url>), "
                        "and exit."),
         QStringLiteral("url")},
        {ARCHIVE_ADD_STERILIZER,
         QStringLiteral("Let the login role LOGIN (and no other) write the records of the sterilizer <name> "
                        "in the department archive at the PostgreSQL address URL, as the archive's owner, "
                        "and exit: --archive-add-sterilizer <name> LOGIN URL."),
         QStringLiteral("name")},
        {ARCHIVE_VERIFY,
         QStringLiteral("Compare the data root's ledger and files with the department archive of the "
                        "settings, print one line per difference and their count, and exit.")},
        {CHECK,
         QStringLiteral("Check the finished cycle file <csv> against the profile of its cycle name in the "
                        "settings, print PASS, FAIL with each reason, or NO PROFILE, and exit."),
         QStringLiteral("csv")},
        {RELEASE,
         QStringLiteral("Enter a decision on the load of the cycle file <csv> in the ledger (with --decision "
                        "and --by), write its release slip beside the report, and exit."),
         QStringLiteral("csv")},
        {DECISION, QStringLiteral("With --release: released or rejected."), QStringLiteral("decision")},
        {BY,
         QStringLiteral(
             "With --release: the name of the person deciding; the account is recorded beside it."),
         QStringLiteral("name")},
        {BI, QStringLiteral("With --release: the biological indicator's result, pass, fail or pending."),
         QStringLiteral("result")},
        {COMMENT,
         QStringLiteral("With --release: why; needed to release a load whose check did not pass, or one that "
                        "was rejected."),
         QStringLiteral("text")},
    };
}

// Starts from a fresh HeadlessOptions, so nothing parsed before the error leaks into the result.
// The two-argument arg() fills both places in one pass, so a "%1" the user typed inside the reason
// stays as it is. With the reason "--port needs a value." the text is "orvidane-headless: --port
// needs a value. Try 'orvidane-headless --help'."; the caller adds the line break.
HeadlessOptions usage_error(const QString& reason) {
    HeadlessOptions options;
    options.action = HeadlessOptions::Action::USAGE_ERROR;
    options.text = QStringLiteral("%1: %2 Try '%1 --help'.").arg(QLatin1String(PROGRAM), reason);
    return options;
}

}  // namespace

HeadlessOptions parse_headless_options(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(DESCRIPTION));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // This call has to stay above the local variable named options, which hides the function from
    // its declaration on.
    parser.addOptions(options());
    // This only feeds the help text; the parser does not limit positional arguments, so their
    // number is checked below.
    parser.addPositionalArgument(
        QStringLiteral("DATA_ROOT"),
        QStringLiteral("With --verify, --seal or --archive-verify: the data root to check (by default "
                       "the settings' one)."),
        QStringLiteral("[DATA_ROOT]"));

    // parse() only reports an unknown option or a missing value, whereas process() would print the
    // message and end the program itself.
    if (!parser.parse(arguments)) {
        return usage_error(parser.errorText());
    }
    // These are the actions that accept the data root as a positional argument.
    const bool records_action = parser.isSet(VERIFY) || parser.isSet(SEAL) || parser.isSet(ARCHIVE_VERIFY);
    const bool add_sterilizer = parser.isSet(ARCHIVE_ADD_STERILIZER);
    const QStringList positional = parser.positionalArguments();
    // Two are allowed for the login and the address, one for a data root, otherwise none.
    // "--verify a b" has 2 against a limit of 1 and is refused with 'b' named. This runs before
    // the help test, so "--help extra" is a usage error too.
    if (positional.size() > (add_sterilizer ? 2 : records_action ? 1 : 0)) {
        return usage_error(QStringLiteral("Unexpected argument '%1'.").arg(positional.last()));
    }

    HeadlessOptions options;
    // The parser keeps --help-all as an option of its own, which isSet(help) does not report. Help
    // and version come before the checks on combinations, so "--help --verify --seal" still shows
    // the help.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        options.action = HeadlessOptions::Action::HELP;
        options.text = parser.helpText();
        return options;
    }
    if (parser.isSet(version)) {
        options.action = HeadlessOptions::Action::VERSION;
        options.text = QStringLiteral("%1 %2\n").arg(QLatin1String(PROGRAM), APP_VERSION);
        return options;
    }
    // The parser accepts an empty value, as in "--data-root=". Without this check that would later
    // count as not given, and the run would silently use the data root of the settings.
    for (const QString& name : {DATA_ROOT, PORT}) {
        if (parser.isSet(name) && parser.value(name).trimmed().isEmpty()) {
            return usage_error(QStringLiteral("--%1 needs a value.").arg(name));
        }
    }
    // Each option counts once however often it is repeated: "--verify --verify" gives 1 and
    // passes, "--verify --seal" gives 2 and is refused. --archive-add-sterilizer is left out
    // because it has its own check and message next.
    int actions = 0;
    for (const QString& name : {VERIFY, SEAL, ARCHIVE_INIT, ARCHIVE_VERIFY, CHECK, RELEASE}) {
        actions += parser.isSet(name) ? 1 : 0;
    }
    if (actions > 1) {
        return usage_error(QStringLiteral(
            "--verify, --seal, --archive-init, --archive-verify, --check and --release go one at a time."));
    }
    if (add_sterilizer && actions > 0) {
        return usage_error(QStringLiteral("--archive-add-sterilizer goes alone."));
    }
    // More than two positional arguments were refused above, so a size other than 2 means one is
    // missing. The size has to be tested before first() and last(), which must not be called on an
    // empty list.
    if (add_sterilizer &&
        (parser.value(ARCHIVE_ADD_STERILIZER).trimmed().isEmpty() || positional.size() != 2 ||
         positional.first().isEmpty() || positional.last().trimmed().isEmpty())) {
        return usage_error(
            QStringLiteral("--archive-add-sterilizer needs a sterilizer name, a login and the "
                           "archive's address."));
    }
    // Trimming serves only the test for blankness; the address is stored below as typed.
    if (parser.isSet(ARCHIVE_INIT) && parser.value(ARCHIVE_INIT).trimmed().isEmpty()) {
        return usage_error(QStringLiteral("--archive-init needs a value."));
    }
    // Refused rather than ignored, so that "--check run.csv --bi pass" does not look as if the
    // result had been recorded.
    for (const QString& name : {DECISION, BY, BI, COMMENT}) {
        if (parser.isSet(name) && !parser.isSet(RELEASE)) {
            return usage_error(QStringLiteral("--%1 goes with --release.").arg(name));
        }
    }
    // Without this, "--verify /a --data-root /b" would quietly check /a, since the positional
    // argument wins below. Testing records_action keeps the login and address of
    // --archive-add-sterilizer out of it.
    if (records_action && !positional.isEmpty() && parser.isSet(DATA_ROOT)) {
        return usage_error(QStringLiteral("The data root is given twice."));
    }
    // The checks above leave at most one of these options set, so the order of the branches
    // decides nothing. With none set, the action keeps its initial value.
    if (parser.isSet(VERIFY)) {
        options.action = HeadlessOptions::Action::VERIFY;
    } else if (parser.isSet(SEAL)) {
        options.action = HeadlessOptions::Action::SEAL;
    } else if (parser.isSet(ARCHIVE_INIT)) {
        options.action = HeadlessOptions::Action::ARCHIVE_INIT;
        options.archive_url = parser.value(ARCHIVE_INIT);
    } else if (add_sterilizer) {
        options.action = HeadlessOptions::Action::ARCHIVE_ADD_STERILIZER;
        options.archive_sterilizer_id = parser.value(ARCHIVE_ADD_STERILIZER);
        options.archive_login = positional.first();
        options.archive_url = positional.last();
        // Returns here because its positional arguments are no data root: further down, the login
        // would be taken for a folder.
        return options;
    } else if (parser.isSet(ARCHIVE_VERIFY)) {
        options.action = HeadlessOptions::Action::ARCHIVE_VERIFY;
    } else if (parser.isSet(CHECK) || parser.isSet(RELEASE)) {
        const bool release = parser.isSet(RELEASE);
        options.action = release ? HeadlessOptions::Action::RELEASE : HeadlessOptions::Action::CHECK;
        const QString file = parser.value(release ? RELEASE : CHECK);
        if (file.trimmed().isEmpty()) {
            return usage_error(QStringLiteral("--%1 needs a cycle file.").arg(release ? RELEASE : CHECK));
        }
        // A relative path is resolved against the working directory and its ".." parts are removed
        // as text, without looking at the disk: in /srv/eto, "../a.csv" becomes "/srv/a.csv".
        options.cycle_file = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    }
    if (options.action == HeadlessOptions::Action::RELEASE) {
        // A missing --decision arrives as an empty string, and of a repeated one value() gives the
        // last.
        const std::optional<ReleaseDecision> decision = parse_release_decision(parser.value(DECISION));
        if (!decision) {
            return usage_error(QStringLiteral("--release needs --decision released or --decision rejected."));
        }
        options.release.decision = *decision;
        // Trimmed before the test, so a name of blanks is refused like a missing one and the
        // stored name has no blanks around it.
        options.release.by = parser.value(BY).trimmed();
        if (options.release.by.isEmpty()) {
            return usage_error(QStringLiteral("--release needs --by with the name of the person deciding."));
        }
        // The result is optional: without --bi the field stays unset, while a word that
        // parse_bi_result() does not accept is an error.
        if (parser.isSet(BI)) {
            options.release.bi = parse_bi_result(parser.value(BI));
            if (!options.release.bi) {
                return usage_error(QStringLiteral("--bi is pass, fail or pending."));
            }
        }
        // Empty when not given; whether this decision needs a comment is not judged here.
        options.release.comment = parser.value(COMMENT);
    }
    options.echo_console = parser.isSet(CONSOLE);
    // A positional argument that gets this far is a data root, because the count above admits one
    // only for the records actions. When neither form is given, options.data_root stays unset and
    // the entry point keeps the data root of the settings.
    const QString data_root = positional.isEmpty() ? parser.value(DATA_ROOT) : positional.first();
    if (!data_root.isEmpty()) {
        options.data_root = QDir::cleanPath(QFileInfo(data_root).absoluteFilePath());
    }
    // Set only when given: the entry point takes a set port as a command-line choice that replaces
    // the port of the settings.
    if (parser.isSet(PORT)) {
        options.port = parser.value(PORT);
    }
    return options;
}

}  // namespace orvidane
