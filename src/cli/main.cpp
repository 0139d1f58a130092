// pagewarden-cli: the pages list and its scans from a terminal, cron or a script.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "cli/commands.h"
#include "platform/files.h"
#include "platform/qt/text_codec.h"
#include "scan/connection_limits.h"
#include "scan/proxy.h"

namespace {

using pw::cli::kExitFile;
using pw::cli::kExitOk;

// One positional argument as the help shows it. The brackets in syntax are only text for the usage
// line; whether an argument may be left out or repeated is decided by required and repeats in
// Command.
struct Argument {
  const char* name;
  const char* description;
  const char* syntax;  // as the usage line shows it
};

// One row of the command table, which drives the help, the options registered with the parser and
// the checks on the argument count. The rows are filled by position, and the trailing flags are
// all bool, so a field added or moved here must be matched in each row; the compiler would not
// notice two swapped flags.
struct Command {
  const char* name;
  const char* brief;  // one line of the general help
  const char* summary;
  std::vector<Argument> arguments;
  // Must not exceed arguments.size(): when too few arguments are given, Run uses their number as
  // an index into arguments to name the missing one.
  std::size_t required;  // leading arguments that must be there
  // Lifts the upper limit on the argument count in Run; the lower limit stays required. For
  // remove, one INDEX must be there and any number may follow.
  bool repeats;          // the last argument may be given any number of times
  // These flags decide twice: whether Run registers the option with the parser, and whether it
  // then reads it. An option whose flag is false is unknown to the parser, so giving it is a usage
  // error.
  bool all_option;
  bool changes;  // changes FILE, so it takes the file's lock first (--wait)
  bool report_option;
  bool version_option;
  bool color_option;
};

// The table is built on the first call and lives until the program ends, so Run may keep a pointer
// to a row. To read a row's last line, take scan: 1, true, true, true, true, false, true means
// that FILE alone is required, INDEX repeats, --all, --wait and --report exist, --version does
// not, and --color does.
const std::vector<Command>& Commands() {
  // A table laid out by hand: each command's texts, then its argument count and flags on
  // one line, in the order of the fields above.
  // clang-format off
  static const std::vector<Command> commands = {
      {"list", "print the pages, one line each",
       "Prints one line per page, in list order: number, state, description and URL, "
       "separated by tabs.",
       {{"FILE", "The pages file.", "FILE"}},
       1, false, false, false, false, false, false},
      {"dump", "print the pages as JSON",
       "Prints the pages as a JSON array, one object per page in list order.",
       {{"FILE", "The pages file.", "FILE"}},
       1, false, false, false, false, false, false},
      {"scan", "scan due pages, all pages or some, and save",
       "Scans the pages that are due, every page (--all) or the pages numbered, waits for "
       "the scans, saves the list and prints the lines of the scanned pages; with --report, "
       "then what changed in each page found changed.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "Numbers of the pages to scan, as list shows them.", "[INDEX...]"}},
       1, true, true, true, true, false, true},
      {"add", "add a page and scan it",
       "Adds a page, scans it, saves the list and prints the page's line. Creates FILE "
       "when it does not exist.",
       {{"FILE", "The pages file.", "FILE"},
        {"URL", "The page's address; without a scheme, http:// is put in front.", "URL"},
        {"DESCRIPTION", "The name shown for the page.", "[DESCRIPTION]"}},
       2, false, false, true, false, false, false},
      {"import", "add the pages of a bookmarks file",
       "Adds the http and https bookmarks of a Netscape-format bookmarks file that the list "
       "does not hold yet, scans them, saves the list and prints their lines. Creates FILE "
       "when it does not exist.",
       {{"FILE", "The pages file.", "FILE"},
        {"BOOKMARKS", "The bookmarks file, as a browser exports it.", "BOOKMARKS"}},
       2, false, false, true, false, false, false},
      {"remove", "remove pages",
       "Removes the pages numbered and saves the list.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "Numbers of the pages to remove, as list shows them.", "INDEX..."}},
       2, true, false, true, false, false, false},
      {"seen", "mark pages as seen",
       "Marks the pages numbered as seen, or every page when none is numbered, and saves "
       "the list.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "Numbers of the pages to mark, as list shows them.", "[INDEX...]"}},
       1, true, false, true, false, false, false},
      {"filter", "show or set the watch rules of a page",
       "Sets the watch rules of a page: the part of it that is watched (--css or --xpath), "
       "the lines of that part left out (--ignore, once per pattern), which changes count "
       "(--only) and how many words must change (--min-words). Each option replaces that part "
       "of the rules and leaves the others; --clear first removes them all. Without options "
       "prints the page's rules. Invalid rules are named and nothing is stored. The rules are "
       "kept in the page history, by the page's URL, and the next scan of the page follows "
       "them.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "The number of the page, as list shows it.", "INDEX"}},
       2, false, false, false, false, false, false},
      {"preview", "fetch a page now and print its watched part",
       "Fetches a page now, applies its watch rules and prints the text they take from it; "
       "how many elements the selector matched and the lines left out go to stderr. Nothing "
       "is stored.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "The number of the page, as list shows it.", "INDEX"}},
       2, false, false, false, false, false, false},
      {"open", "open a page in the browser",
       "Opens a page in the browser, or its local copy when it keeps one, marks it as seen "
       "and saves the list.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "The number of the page, as list shows it.", "INDEX"}},
       2, false, false, true, false, false, false},
      {"history", "list the versions kept of a page",
       "Prints one line per version kept of the page numbered, oldest first: its number, "
       "the time it was fetched, its size in bytes, and the words added and removed against "
       "the version before, separated by tabs.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "The number of the page, as list shows it.", "INDEX"}},
       2, false, false, false, false, false, false},
      {"changes", "show what changed in a page",
       "Prints what changed from the version before to the latest version kept of the page "
       "numbered, or to the version that --version names: word by word in colour on a "
       "terminal, added words in {+...+} and removed ones in [-...-], and as unified-diff "
       "lines elsewhere.",
       {{"FILE", "The pages file.", "FILE"},
        {"INDEX", "The number of the page, as list shows it.", "INDEX"}},
       2, false, false, false, false, true, true},
  };
  // clang-format on
  return commands;
}

// Writes by length through stdio's buffer, as UTF-8 whatever the locale; main flushes it once the
// command is done.
void Out(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

void Err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// `text` broken into lines of at most 80 columns at blanks.
QString Wrapped(const QString& text) {
  // Line holds the words gathered so far and result the finished lines. The last line is added
  // without a newline, so the caller decides what follows, and an empty text gives an empty
  // result.
  QString result;
  QString line;
  for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
    // The 1 is the blank before the word. With 75 columns in the line, a word of 4 makes 80 and
    // still fits, while a word of 5 makes 81 and starts the next line. A word longer than 80 is
    // not cut: the test for an empty line gives it a line of its own.
    if (!line.isEmpty() && line.size() + 1 + word.size() > 80) {
      result += line + '\n';
      line.clear();
    }
    line += (line.isEmpty() ? "" : " ") + word;
  }
  return result + line;
}

QString GeneralHelp() {
  QString text =
      "Usage: pagewarden-cli COMMAND FILE [ARGUMENTS]\n"
      "\n"
      "Tells when web pages change: the pages files and scans of the desktop program,\n"
      "without a window.\n"
      "\n"
      "Commands:\n";
  // The names are padded to 7 columns, the length of the longest ones (preview, history, changes),
  // so that the briefs line up. A longer command name needs a larger width here.
  for (const Command& command : Commands())
    text += QString("  %1  %2\n").arg(QString(command.name).leftJustified(7), command.brief);
  text +=
      "\n"
      "'pagewarden-cli COMMAND --help' describes a command.\n"
      "\n"
      "Exit status: 0 done; 1 refused (a URL, a bookmarks file, a page number, a page\n"
      "without versions kept) or interrupted; 2 the pages file is missing, unreadable or\n"
      "not a pages file, or the arguments are wrong.\n";
  return text;
}

// Prints the message and a hint on stderr, and leaves the exit to the caller. A null command means
// that none was recognised, so the hint names the general help; otherwise it names that command's
// own.
void UsageError(const std::string& text, const char* command) {
  Err("pagewarden-cli: " + text + "\n");
  Err(std::string("Try 'pagewarden-cli ") + (command ? std::string(command) + " " : "") +
      "--help'.\n");
}

// A number of seconds as typed ("30", "0.5"): not negative, at most a day.
bool ParseSeconds(const QString& text, std::chrono::milliseconds* wait) {
  // Writes wait only on success, so a refused text leaves the default in place. "0.5" gives 500
  // milliseconds and "86400" is the largest value taken.
  const std::string digits = text.toStdString();
  const char* last = digits.data() + digits.size();
  double seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), last, seconds, std::chars_format::fixed);
  // Each test stops something the others let through. In fixed format "1e3" is read as 1 and stops
  // at the e, which end != last catches, as it does "30s". Negating seconds >= 0 also refuses a
  // NaN, for which every ordered comparison is false, and an infinity fails the upper limit.
  if (digits.empty() || error != std::errc() || end != last || !(seconds >= 0) || seconds > 86400)
    return false;
  *wait = std::chrono::milliseconds(std::llround(seconds * 1000));
  return true;
}

// A number from 1 as typed: digits only. 0 when it is not one.
int PositiveNumber(const QString& text) {
  // Zero can stand for failure because it is not a valid number here. "12" gives 12; "0", "-4",
  // "12a" and a number too large for int all give 0.
  const std::string digits = text.toStdString();
  int number = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, number);
  if (digits.empty() || digits.front() == '+' || error != std::errc() || end != last) return 0;
  return number > 0 ? number : 0;
}

// A whole number from `low` to `high`, as typed.
bool ParseCount(const QString& text, int low, int high, int* count) {
  // Both limits are included, and count is written only on success. from_chars skips no blanks and
  // reports overflow as an error, so " 5", "5x" and a number beyond int are refused rather than
  // cut short.
  const std::string digits = text.toStdString();
  const char* last = digits.data() + digits.size();
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), last, value);
  if (digits.empty() || error != std::errc() || end != last || value < low || value > high)
    return false;
  *count = value;
  return true;
}

// The decoded argument's bytes as the shell gave them.
std::string Raw(const QString& argument, const QStringList& decoded,
                const std::vector<std::string>& raw) {
  // Finds the argument by its decoded text and takes the bytes at the same index, so decoded and
  // raw must be parallel. Encoding the text again is only the fallback, because that need not give
  // back the bytes that were decoded, and a file name must match byte for byte.
  for (qsizetype i = 0; i < decoded.size(); ++i)
    if (decoded[i] == argument) return raw[static_cast<std::size_t>(i)];
  return argument.toUtf8().toStdString();
}

// Turns the command line into an Invocation and runs it. Each check that fails prints a usage
// error and returns before RunCommand, so wrong arguments never reach the engine.
int Run(const std::vector<std::string>& raw) {
  // Keeps one entry for each raw argument, in the same order; Raw relies on the equal indexes.
  QStringList decoded;
  for (const std::string& argument : raw) decoded << pw::platform::DecodeUtf8OrLatin1(argument);

  // Entry 0 is the program's own name, so a command needs at least two entries. The test must come
  // before decoded[1] is read.
  if (raw.size() < 2) {
    UsageError("no command given", nullptr);
    return kExitFile;
  }
  const QString first = decoded[1];
  if (first == "--help" || first == "-h" || first == "help") {
    Out(GeneralHelp());
    return kExitOk;
  }
  // Only as the first word does --version ask for the program's version. After the command changes
  // it is an option that takes K, handled by the parser below.
  if (first == "--version") {
    Out("pagewarden-cli " PAGEWARDEN_VERSION "\n");
    return kExitOk;
  }
  const Command* command = nullptr;
  for (const Command& candidate : Commands())
    if (first == candidate.name) command = &candidate;
  if (command == nullptr) {
    UsageError("unknown command '" + raw[1] + "'", nullptr);
    return kExitFile;
  }

  // The parser is set up for this one command. Options the command does not take are built but not
  // added, so that parse() refuses them: "list --all" is an error instead of being ignored.
  QCommandLineParser parser;
  parser.setApplicationDescription(Wrapped(command->summary));
  const QCommandLineOption help_option({"h", "help"}, "Shows this help.");
  parser.addOption(help_option);
  const QCommandLineOption all_option("all", "Scan every page, whatever its frequency.");
  if (command->all_option) parser.addOption(all_option);
  // The default in the text is computed from kDefaultLockWait, 60000 milliseconds shown as 60, so
  // the help follows when the constant changes.
  const QCommandLineOption wait_option(
      "wait",
      QString("While another program is changing FILE, wait up to SECONDS for it (default "
              "%1).")
          .arg(std::chrono::duration_cast<std::chrono::seconds>(pw::cli::kDefaultLockWait).count()),
      "SECONDS");
  if (command->changes) parser.addOption(wait_option);
  const QCommandLineOption report_option(
      "report", "After the scan, print what changed in each page found changed.");
  if (command->report_option) parser.addOption(report_option);
  const QCommandLineOption version_option(
      "version", "The version to show, as history numbers it (default: the latest).", "K");
  if (command->version_option) parser.addOption(version_option);
  const QCommandLineOption color_option(
      "color",
      "Words in colour (always), unified-diff lines (never), or colour on a terminal alone "
      "(auto, the default).",
      "WHEN");
  if (command->color_option) parser.addOption(color_option);
  // The string_view makes this a comparison of characters; comparing the two pointers would not do
  // that.
  const bool rule_options = std::string_view(command->name) == "filter";
  const QCommandLineOption css_option("css", "Watch only the elements that SELECTOR matches.",
                                      "SELECTOR");
  const QCommandLineOption xpath_option(
      "xpath", "Watch only the elements that the XPath 1.0 EXPRESSION selects.", "EXPRESSION");
  const QCommandLineOption ignore_option(
      "ignore", "Leave out the lines that the RE2 PATTERN finds; once per pattern.", "PATTERN");
  const QCommandLineOption only_option(
      "only", "Count only words added, only words removed, or either (the default).", "WHICH");
  const QCommandLineOption min_words_option(
      "min-words", "A change counts once at least N words changed (default 1).", "N");
  const QCommandLineOption clear_option("clear", "Remove every rule first.");
  if (rule_options) {
    for (const QCommandLineOption* option : {&css_option, &xpath_option, &ignore_option,
                                             &only_option, &min_words_option, &clear_option})
      parser.addOption(*option);
  }
  // The commands that scan pages take the connection limits for their run.
  const std::string_view name(command->name);
  const bool scans = name == "scan" || name == "add" || name == "import";
  using Limits = pw::ConnectionLimits;
  const QCommandLineOption connections_option(
      "connections",
      QString("Open at most N connections at once, to every site together (%1 to %2; the "
              "settings file's, else %3).")
          .arg(Limits::kMinInAll)
          .arg(Limits::kMaxInAll)
          .arg(Limits::kDefaultInAll),
      "N");
  const QCommandLineOption per_site_option(
      "per-site",
      QString("Open at most N connections at once to one site (%1 to %2; the settings "
              "file's, else %3).")
          .arg(Limits::kMinPerSite)
          .arg(Limits::kMaxPerSite)
          .arg(Limits::kDefaultPerSite),
      "N");
  if (scans) parser.addOptions({connections_option, per_site_option});
  for (const Argument& argument : command->arguments)
    parser.addPositionalArgument(argument.name, argument.description, argument.syntax);

  // Drops the program and the command, then puts a program name back, because the parser takes the
  // first entry as one and skips it. From "pagewarden-cli list FILE" it gets "pagewarden-cli",
  // "FILE"; without the prepend, FILE would be lost.
  QStringList arguments = decoded.mid(2);
  arguments.prepend("pagewarden-cli");
  // parse() only reports an error, where process() would end the program itself. That keeps the
  // exit code and the wording of messages here.
  if (!parser.parse(arguments)) {
    UsageError(parser.errorText().toStdString(), command->name);
    return kExitFile;
  }
  // Comes after parsing but before the argument count is checked, so "scan --help" works without a
  // FILE, while an unknown option beside --help is still an error.
  if (parser.isSet(help_option)) {
    // Qt names the program by its path; the usage line names the command instead.
    QString text = parser.helpText();
    // Cuts the first line, Qt's own usage line. Were there no newline, indexOf would give -1 and
    // mid(0) would keep the whole text.
    text = text.mid(text.indexOf('\n') + 1);
    QString usage = QString("Usage: pagewarden-cli %1").arg(command->name);
    if (command->all_option) usage += " [--all]";
    if (command->changes) usage += " [--wait SECONDS]";
    if (command->report_option) usage += " [--report]";
    if (command->version_option) usage += " [--version K]";
    if (command->color_option) usage += " [--color WHEN]";
    if (scans) usage += " [--connections N] [--per-site N]";
    if (rule_options) {
      usage +=
          " [--css SELECTOR | --xpath EXPRESSION] [--ignore PATTERN]... "
          "[--only added|removed|either] [--min-words N] [--clear]";
    }
    for (const Argument& argument : command->arguments) usage += QString(" ") + argument.syntax;
    Out(usage + "\n\n" + text);
    return kExitOk;
  }

  pw::cli::Invocation invocation;
  invocation.command = command->name;
  // The parser hands back decoded text, so each argument is mapped to its original bytes before it
  // goes into the Invocation.
  for (const QString& argument : parser.positionalArguments())
    invocation.arguments.push_back(Raw(argument, decoded, raw));
  // The flag is tested first, here and for the options below, so the parser is asked only about
  // options that were added to it.
  invocation.all = command->all_option && parser.isSet(all_option);
  if (command->changes && parser.isSet(wait_option) &&
      !ParseSeconds(parser.value(wait_option), &invocation.wait)) {
    UsageError("--wait takes a number of seconds", command->name);
    return kExitFile;
  }

  invocation.report = command->report_option && parser.isSet(report_option);
  if (command->version_option && parser.isSet(version_option)) {
    invocation.version = PositiveNumber(parser.value(version_option));
    // In an Invocation, version 0 means the latest. A typed 0 must therefore be refused here, or
    // it would silently show the latest version.
    if (invocation.version == 0) {
      UsageError("--version takes a version number, as history shows it", command->name);
      return kExitFile;
    }
  }
  if (command->color_option && parser.isSet(color_option)) {
    const QString when = parser.value(color_option);
    if (when == "always") {
      invocation.color = pw::cli::Color::kAlways;
    } else if (when == "never") {
      invocation.color = pw::cli::Color::kNever;
    } else if (when != "auto") {
      // Reached for a word that is none of the three; "auto" passes all the branches and leaves
      // the default, kAuto.
      UsageError("--color takes always, never or auto", command->name);
      return kExitFile;
    }
  }
  if (rule_options) {
    pw::cli::Invocation::RuleOptions& rules = invocation.rules;
    // Both options name the watched part, and the rules take one or the other, so the pair is
    // refused before either is stored.
    if (parser.isSet(css_option) && parser.isSet(xpath_option)) {
      UsageError("--css and --xpath cannot be given together", command->name);
      return kExitFile;
    }
    // An optional is filled only when its option was given. That keeps "not given", which leaves
    // this part of the rules alone, apart from any value that was typed.
    if (parser.isSet(css_option)) rules.css = parser.value(css_option).toStdString();
    if (parser.isSet(xpath_option)) rules.xpath = parser.value(xpath_option).toStdString();
    // values() returns each pattern in the order typed, whereas value() would give only the last
    // one.
    for (const QString& pattern : parser.values(ignore_option))
      rules.ignore.push_back(pattern.toStdString());
    if (parser.isSet(only_option)) {
      const QString only = parser.value(only_option);
      if (only != "added" && only != "removed" && only != "either") {
        UsageError("--only takes added, removed or either", command->name);
        return kExitFile;
      }
      rules.only = only.toStdString();
    }
    if (parser.isSet(min_words_option)) {
      const std::string digits = parser.value(min_words_option).toStdString();
      int words = 0;
      const char* last = digits.data() + digits.size();
      const auto [end, error] = std::from_chars(digits.data(), last, words);
      // Checks the form alone: the whole text must be a number that fits an int. "3" is stored as
      // 3; "3x" and "" are refused.
      if (digits.empty() || error != std::errc() || end != last) {
        UsageError("--min-words takes a number of words", command->name);
        return kExitFile;
      }
      rules.min_words = words;
    }
    rules.clear = parser.isSet(clear_option);
  }

  // Runs the same check for both limits. Each tuple carries a pointer to the Invocation field to
  // fill, so the tuples must have one common type, and a further limit needs only another tuple.
  for (const auto& [option, low, high, value] :
       {std::tuple{&connections_option, Limits::kMinInAll, Limits::kMaxInAll, &invocation.in_all},
        std::tuple{&per_site_option, Limits::kMinPerSite, Limits::kMaxPerSite,
                   &invocation.per_site}}) {
    // Skipping leaves the field at 0, which means that the settings file's limit applies.
    if (!scans || !parser.isSet(*option)) continue;
    int count = 0;
    if (!ParseCount(parser.value(*option), low, high, &count)) {
      UsageError("--" + option->names().first().toStdString() + " takes a number from " +
                     std::to_string(low) + " to " + std::to_string(high),
                 command->name);
      return kExitFile;
    }
    *value = count;
  }

  // Counts positional arguments only; the parser has already taken out the options and their
  // values.
  const std::size_t given = invocation.arguments.size();
  if (given < command->required) {
    // The number given is also the index of the first one missing: "add FILE" gives 1, and
    // arguments[1] is URL, hence "missing URL".
    UsageError(std::string("missing ") + command->arguments[given].name, command->name);
    return kExitFile;
  }
  // For add, which lists three arguments, a fourth is refused, as happens when a DESCRIPTION of
  // several words is not quoted.
  if (!command->repeats && given > command->arguments.size()) {
    UsageError("too many arguments", command->name);
    return kExitFile;
  }
  // The first argument is FILE, so more than one means that pages were numbered as well, which
  // contradicts --all.
  if (invocation.all && given > 1) {
    UsageError("--all takes no INDEX", command->name);
    return kExitFile;
  }
  return pw::cli::RunCommand(invocation);
}

}  // namespace

int main(int argc, char** argv) {
  // This and the proxy settings are set for the whole process, so both come before Run, which may
  // start a scan.
  pw::platform::IgnoreFileSizeLimitSignal();
  // http_proxy, https_proxy and no_proxy, read once for the whole run.
  pw::SetProxySettings(pw::ProxySettings::FromEnvironment());
  // Copies the arguments with the program's name at index 0, which is why Run finds the command at
  // index 1.
  std::vector<std::string> raw(argv, argv + argc);
  const int code = Run(raw);
  // Sends out what Out left in the buffer before the exit code is returned.
  std::fflush(stdout);
  return code;
}
