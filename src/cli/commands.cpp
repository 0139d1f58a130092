#include "cli/commands.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "cli/version_output.h"
#include "compare/watch_rules.h"
#include "document/browser_settings.h"
#include "document/history_settings.h"
#include "document/page_list.h"
#include "document/scan_scheduler.h"
#include "exchange/bookmarks_import.h"
#include "exchange/open_page.h"
#include "exchange/page_exchange.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "model/unavailable_reason.h"
#include "platform/files.h"
#include "platform/posix_shell.h"
#include "platform/prompt.h"
#include "platform/qt/console.h"
#include "platform/qt/qt_settings.h"
#include "platform/qt/text_codec.h"
#include "platform/ui_thread.h"
#include "scan/http_address.h"
#include "scan/row_state.h"
#include "scan/scan_queue.h"
#include "scan/version_keeper.h"
#include "scan/watched_text.h"

namespace pw::cli {
namespace {

void Print(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void Message(const std::string& text) {
  const std::string line = "pagewarden-cli: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// JSON holds text: a description that is not UTF-8 is read as Latin-1, so no byte is lost.
QString Text(const std::string& bytes) { return platform::DecodeUtf8OrLatin1(bytes); }

// The document's message boxes: the text goes to stderr and the answer is Cancel, so a
// command never waits for a person.
class StderrPrompt final : public platform::Prompt {
 public:
  Answer Show(const std::string& text, Icon, Buttons buttons) override {
    Message(text);
    switch (buttons) {
      case Buttons::kOk:
        return Answer::kOk;
      case Buttons::kYesNo:
        return Answer::kNo;
      default:
        return Answer::kCancel;
    }
  }
};

// `text` with its control bytes written out (a tab as "\t", ESC as "\e", others as
// "\xNN") and its backslashes doubled, so that a description or URL from outside can
// neither start a line of its own nor send the terminal a control sequence. Every other
// byte stays as it is. Appended to `out`.
void AppendEscaped(std::string_view text, std::string* out) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        *out += "\\\\";
        continue;
      case '\t':
        *out += "\\t";
        continue;
      case '\n':
        *out += "\\n";
        continue;
      case '\r':
        *out += "\\r";
        continue;
      case '\x1b':
        *out += "\\e";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kDigits[] = "0123456789abcdef";
      *out += "\\x";
      *out += kDigits[byte >> 4];
      *out += kDigits[byte & 0xF];
    } else {
      *out += c;
    }
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text, &out);
  return out;
}

// Appends the page's list line to `out`: number, state, description, URL. With `reason`,
// also sets it to "3 http://blog.example.com/: connection refused" for a page that the last
// check left unavailable, and empties it for any other. One lock and one state for both.
void AppendListLine(const ScanQueue& queue, int index, PageRecord& page, std::string* out,
                    std::string* reason = nullptr) {
  PageLock lock(page.mutex());
  const RowState state = PageRowState(page, queue);
  const std::string url = Escaped(UrlForDisplay(page.url));
  *out += std::to_string(index);
  *out += '\t';
  *out += RowStateText(state);
  *out += '\t';
  AppendEscaped(page.description, out);
  *out += '\t';
  *out += url;
  *out += '\n';
  if (reason == nullptr) return;
  reason->clear();
  if (state == RowState::kUnavailable && page.unavailable_reason != UnavailableReason::kNone) {
    *reason = std::to_string(index) + " " + url + ": " +
              UnavailableReasonText(page.unavailable_reason, page.wait_until);
  }
}

// Writes what `out` holds once that is a block (or whatever it holds, with `all`), so that
// a long list goes out in blocks rather than in one write call a line.
void PrintInBlocks(std::string* out, bool all = false) {
  constexpr std::size_t kPrintBlock = 64 * 1024;
  if (!all && out->size() < kPrintBlock) return;
  Print(*out);
  out->clear();
}

QJsonObject PageObject(PageRecord& page) {
  PageLock lock(page.mutex());
  QJsonObject object;
  object["url"] = Text(UrlForDisplay(page.url));  // never a password
  object["description"] = Text(page.description);
  object["header"] = Text(page.header);
  object["changed"] = page.changed;
  object["signature"] = Text(page.signature);
  object["keep_local_copy"] = page.keep_local_copy;
  object["first_scanned"] = page.first_scanned;
  object["last_scanned"] = page.last_scanned;
  object["last_updated"] = page.last_updated;
  object["last_accessed"] = page.last_accessed;
  object["frequency"] = page.frequency;
  return object;
}

// Stands in for the list view while scans run: the engine's tally keeps count of the pages
// that entered the queue, of those that have left it and of the changed ones among them;
// on a terminal this shows "12/40 pages, 3 changed". UI thread only.
class ScanWatcher final : public PageStateSink {
 public:
  ScanWatcher(const ScanQueue& queue, bool show_progress, std::size_t expected_pages)
      : tally_(queue, expected_pages), show_progress_(show_progress) {}

  void OnPageScanStateChanged(PageRecord* page) override {
    tally_.Note(page);
    if (started_) ShowProgress(false);
  }

  // From here on the set of pages is complete and progress shows.
  void StartProgress() {
    started_ = true;
    ShowProgress(true);
  }
  void EndProgress() {
    ShowProgress(true);
    if (shown_) std::fputs("\n", stderr);
  }
  bool Scanned(const PageRecord* page) const { return tally_.Took(page); }

 private:
  // A terminal gets the line at most every kProgressInterval, and its last state at once.
  void ShowProgress(bool now) {
    if (!show_progress_ || tally_.pages() == 0) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - shown_at_ < kProgressInterval) return;
    std::fprintf(stderr, "\r%d/%zu pages, %d changed", tally_.finished(), tally_.pages(),
                 tally_.changed());
    std::fflush(stderr);
    shown_ = true;
    shown_at_ = time;
  }

  static constexpr std::chrono::milliseconds kProgressInterval{100};
  ScanTally tally_;
  const bool show_progress_;
  bool started_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point shown_at_{};
};

std::string Holder(int pid) {
  return pid > 0 ? "process " + std::to_string(pid) : std::string("another program");
}

// "60 s", "0.5 s".
std::string Seconds(std::chrono::milliseconds wait) {
  const long long ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text + " s";
}

// A 1-based page number as typed: digits only, no sign. 0 when it is not one.
int PageNumber(const std::string& text) {
  int number = 0;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(text.data(), last, number);
  if (text.empty() || text.front() == '+' || error != std::errc() || end != last) return 0;
  return number;
}

// How long the main loop waits for the workers' reports before it looks again whether the
// scans have ended or Ctrl+C was pressed.
constexpr std::chrono::milliseconds kPumpInterval{5};
constexpr std::chrono::milliseconds kBatchInterval{1};

// The page history for a command that reads it: the store, or null after its reason on
// stderr. A reason that comes with a store (a damaged database was moved aside) is shown
// too, once. Opened within the limits that the window's Tools > Options keep: the store
// removes what its limits do not allow, so any other limits would lose versions the user
// chose to keep.
std::unique_ptr<history::VersionStore> OpenHistory(platform::Settings& settings) {
  history::OpenResult opened =
      history::VersionStore::Open(history::DefaultPath(), ReadHistoryLimits(settings));
  if (!opened.reason.empty()) Message("page history: " + opened.reason);
  return std::move(opened.store);
}

bool ColorFor(Color color) {
  return color == Color::kAlways || (color == Color::kAuto && platform::StdoutIsTerminal());
}

// Everything one command works with: its own UI thread, scan queue and document. The
// scans end before any of it goes.
class Session {
 public:
  Session() = default;
  ~Session() {
    queue_.StopAllScans();
    FinishHistory();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads FILE. A command that changes the file first takes its lock, waiting up to
  // `wait` while another program holds it, and keeps it until the session closes. With
  // kCreate, a path where nothing exists starts a new list that the save will create. On
  // failure returns the exit code after the message, with the file and "LastDocument"
  // untouched.
  enum class Use { kRead, kChange, kCreate };
  int Open(const std::string& file, Use use,
           std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    file_ = file;
    const std::string path = platform::AbsolutePath(file);
    if (use != Use::kRead) {
      document_.HoldFileLock(wait, [this, wait](int holder) {
        if (platform::StderrIsTerminal())
          Message(file_ + ": in use by " + Holder(holder) + "; waiting up to " + Seconds(wait));
      });
    }
    switch (document_.Open(path)) {
      case PageList::LoadResult::kLoaded:
        return kExitOk;
      case PageList::LoadResult::kLocked:
        Message(file + ": in use by " + Holder(document_.lock_holder()) +
                (wait.count() > 0 ? " (waited " + Seconds(wait) + ")" : std::string()));
        return kExitRefused;
      case PageList::LoadResult::kNotAPagesFile:
        Message(file + ": not a pages file");
        return kExitFile;
      case PageList::LoadResult::kCannotOpen:
        break;
    }
    // Asked only now, under the lock: another command may have created the file meanwhile.
    if (use == Use::kCreate && !platform::FileExists(path)) {
      document_.StartNew(path);     // the same file: its lock stays
      document_.SetModifiedFlag();  // the command creates the file even when it adds nothing
      return kExitOk;
    }
    Message(
        file + ": " +
        (document_.last_error().empty() ? std::string("cannot be read") : document_.last_error()));
    return kExitFile;
  }

  // The pages named by `numbers`, each once, in the order given. On failure returns the
  // exit code after the message.
  int PagesByNumber(const std::vector<std::string>& numbers, std::vector<PageRecord*>* pages) {
    const auto& list = document_.pages();
    std::set<int> taken;
    for (const std::string& text : numbers) {
      const int number = PageNumber(text);
      if (number <= 0) {
        Message(text + ": not a page number");
        return kExitFile;
      }
      if (static_cast<std::size_t>(number) > list.size()) {
        Message(file_ + ": no page " + text + " (the list holds " + std::to_string(list.size()) +
                (list.size() == 1 ? " page)" : " pages)"));
        return kExitRefused;
      }
      if (taken.insert(number).second) pages->push_back(std::next(list.begin(), number - 1)->get());
    }
    return kExitOk;
  }

  // Pumps the workers' calls until every scan has ended, showing progress; Ctrl+C stops
  // the scans instead (cancelled checks drop their results). False when interrupted.
  bool WaitForScans(ScanWatcher& watcher, const platform::InterruptCatcher& interrupt) {
    watcher.StartProgress();
    bool interrupted = false;
    // A worker is counted until it has posted its last report, so an empty count means
    // every result is stored; StopAllScans then takes the reports still waiting.
    while (queue_.WorkerCount() > 0 || queue_.WaitingCount() > 0) {
      if (interrupt.interrupted()) {
        interrupted = true;
        break;
      }
      ui_.WaitForPending(kPumpInterval);
      ui_.PumpPending();
      // The reports need no answer: taken in batches a moment apart, they spare the
      // workers a wake-up of this thread for every check.
      std::this_thread::sleep_for(kBatchInterval);
    }
    queue_.StopAllScans();  // after an interrupt: cancels what runs; otherwise nothing is left
    watcher.EndProgress();
    if (interrupted) Message("interrupted: the scans were stopped");
    return !interrupted;
  }

  // The Save command (a write only when the list changed); the exit code.
  int Save() {
    if (document_.Save()) return kExitOk;
    Message(file_ + ": cannot write the pages file: " + document_.last_error());
    return kExitRefused;
  }

  void Close() { document_.Close(); }

  // The list lines of the pages scanned; then, on stderr, why each of them that ended
  // unavailable did, so that a cron mail says what failed.
  void PrintLines(const ScanWatcher& watcher) {
    int index = 0;
    std::string out;
    std::string reason;
    std::vector<std::string> reasons;
    for (const auto& page : document_.pages()) {
      ++index;
      if (!watcher.Scanned(page.get())) continue;
      AppendListLine(queue_, index, *page, &out, &reason);
      if (!reason.empty()) reasons.push_back(reason);
      PrintInBlocks(&out);
    }
    PrintInBlocks(&out, true);
    std::fflush(stdout);
    for (const std::string& line : reasons) Message(line);
  }

  // Opens the page history: the scans keep the versions they find in it, and the pages
  // that the command deletes lose theirs. Without one (its reason said once) all the rest
  // goes on.
  void KeepVersions(bool note_kept = false) {
    history_ = OpenHistory(settings_);
    keeper_ = std::make_unique<VersionKeeper>(history_.get());
    if (note_kept) keeper_->NoteKeptUrls();
    queue_.KeepVersions(keeper_.get());
    queue_.WatchRulesFrom(history_.get());  // the scans follow each page's watch rules
    document_.KeepVersions(keeper_.get());
  }
  history::VersionStore* history() const { return history_.get(); }

  // Once the scans are over: their last versions are written, and the history's log copied
  // into its file, on a thread of their own beside the save of the list. Both wait for the
  // disk; one after the other they made the end of a scan of a new list 20 to 40 ms longer.
  // FinishHistory (or the session's end) waits for it: nothing is lost when the command ends.
  void StartFinishingHistory() {
    if (history_ == nullptr || finishing_.joinable()) return;
    try {
      finishing_ = std::thread([this] {
        keeper_->Flush();
        history_->Checkpoint();
      });
    } catch (const std::system_error&) {
      // Without a thread of its own the keeper's and the store's ends do it all, as before.
    }
  }
  void FinishHistory() {
    if (finishing_.joinable()) finishing_.join();
  }

  // After the lines: what changed in each page scanned whose version this scan kept,
  // against the version before. After KeepVersions(true).
  void PrintChanges(const ScanWatcher& watcher, bool color) {
    if (history_ == nullptr) return;
    keeper_->Flush();  // every version of the scan written
    const std::vector<std::string> kept_urls = keeper_->TakeKeptUrls();
    const std::unordered_set<std::string> kept(kept_urls.begin(), kept_urls.end());
    std::string out;
    for (const auto& page : document_.pages()) {
      if (!watcher.Scanned(page.get())) continue;
      std::string url;
      {
        PageLock lock(page->mutex());
        url = page->url;
      }
      if (!kept.contains(url)) continue;
      const std::vector<history::VersionInfo> versions = history_->Versions(url);
      if (versions.empty()) continue;
      const std::optional<history::Version> after = history_->Load(versions.back().id);
      std::optional<history::Version> before;
      if (versions.size() > 1) before = history_->Load(versions[versions.size() - 2].id);
      if (!after || (versions.size() > 1 && !before)) continue;
      const int number = static_cast<int>(versions.size());
      const std::string text = ChangesText(
          UrlForDisplay(url), {number - 1, before ? &*before : nullptr}, {number, &*after}, color);
      if (text.empty()) continue;
      if (color && !out.empty()) out += '\n';
      out += text;
      PrintInBlocks(&out);
    }
    PrintInBlocks(&out, true);
    std::fflush(stdout);
  }

  PageList& document() { return document_; }
  ScanQueue& scan_queue() { return queue_; }
  platform::Settings& settings() { return settings_; }

 private:
  platform::QtSettings settings_;
  StderrPrompt prompt_;
  platform::QueuedUiThread ui_;
  // Made before the queue and the document that use them, and gone after them.
  std::unique_ptr<history::VersionStore> history_;
  std::unique_ptr<VersionKeeper> keeper_;
  std::thread finishing_;  // StartFinishingHistory's
  ScanQueue queue_{&ui_};
  PageList document_{settings_, prompt_, queue_};
  std::string file_;
};

// Runs the scans that `queue` starts, within the connection limits of the settings file or
// `invocation`, then saves and prints the lines of the pages that
// were scanned. `queue` returns kExitOk, or the exit code of its refusal after the message;
// a refusal queues nothing and saves nothing.
template <typename QueueFunction>
int ScanAndSave(Session& session, const QueueFunction& queue, const Invocation& invocation) {
  session.KeepVersions(invocation.report);
  ScanQueue& scans = session.scan_queue();
  // The settings file's limits, unless the command line names others for this run.
  ConnectionLimits limits = ConnectionLimits::Read(session.settings());
  if (invocation.in_all != 0) limits.in_all = invocation.in_all;
  if (invocation.per_site != 0) limits.per_site = invocation.per_site;
  scans.SetLimits(limits);
  ScanWatcher watcher(scans, platform::StderrIsTerminal(), session.document().pages().size());
  scans.AttachView(&watcher);
  // No scan may report to the watcher once it is gone.
  struct Unwire {
    ScanQueue& scans;
    ScanWatcher* watcher;
    ~Unwire() {
      scans.StopAllScans();
      scans.DetachView(watcher);
    }
  } unwire{scans, &watcher};
  platform::InterruptCatcher interrupt;
  if (int refused = queue(); refused != kExitOk) return refused;
  const bool completed = session.WaitForScans(watcher, interrupt);
  session.StartFinishingHistory();
  const int saved = session.Save();
  // Lines for what the file holds now: after a failed save they would tell of results
  // that are lost.
  if (saved == kExitOk) session.PrintLines(watcher);
  if (saved == kExitOk && invocation.report)
    session.PrintChanges(watcher, ColorFor(invocation.color));
  session.Close();
  if (saved != kExitOk) return saved;
  return completed ? kExitOk : kExitRefused;
}

int List(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kRead); code != kExitOk)
    return code;
  int index = 0;
  std::string out;
  for (const auto& page : session.document().pages()) {
    AppendListLine(session.scan_queue(), ++index, *page, &out);
    PrintInBlocks(&out);
  }
  PrintInBlocks(&out, true);
  session.Close();
  return kExitOk;
}

const char* ChangeName(compare::WatchRules::Change change) {
  switch (change) {
    case compare::WatchRules::Change::kAdded:
      return "added";
    case compare::WatchRules::Change::kRemoved:
      return "removed";
    case compare::WatchRules::Change::kAddedOrRemoved:
      break;
  }
  return "either";
}

// The rules as dump shows them: the parts that are set.
QJsonObject RulesObject(const compare::WatchRules& rules) {
  QJsonObject object;
  if (rules.selector_kind == compare::WatchRules::Selector::kCss)
    object["css"] = Text(rules.selector);
  if (rules.selector_kind == compare::WatchRules::Selector::kXPath)
    object["xpath"] = Text(rules.selector);
  QJsonArray ignore;
  for (const std::string& pattern : rules.ignore_patterns)
    if (!pattern.empty()) ignore.append(Text(pattern));
  if (!ignore.isEmpty()) object["ignore"] = ignore;
  object["only"] = ChangeName(rules.changed_when);
  object["min_words"] = rules.min_words;
  return object;
}

// The page's rules in the store; empty rules without any or without a store.
compare::WatchRules RulesOf(history::VersionStore* store, const std::string& url) {
  if (store == nullptr) return {};
  const std::optional<std::string> text = store->Rules(url);
  return text ? compare::ParseRules(*text) : compare::WatchRules{};
}

int Dump(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kRead); code != kExitOk)
    return code;
  const std::unique_ptr<history::VersionStore> history = OpenHistory(session.settings());
  QJsonArray array;
  for (const auto& page : session.document().pages()) {
    QJsonObject object = PageObject(*page);
    // Only a page with rules has the key, so the rest read as they always have.
    std::string url;
    {
      PageLock lock(page->mutex());
      url = page->url;
    }
    if (const compare::WatchRules rules = RulesOf(history.get(), url); !rules.IsEmpty())
      object["rules"] = RulesObject(rules);
    array.append(object);
  }
  Print(QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString());
  session.Close();
  return kExitOk;
}

int Scan(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kChange, invocation.wait);
      code != kExitOk)
    return code;
  const std::vector<std::string> numbers(invocation.arguments.begin() + 1,
                                         invocation.arguments.end());
  std::vector<PageRecord*> pages;
  if (int code = session.PagesByNumber(numbers, &pages); code != kExitOk) return code;
  PageList& document = session.document();
  return ScanAndSave(
      session,
      [&] {
        if (invocation.all)
          document.ScanAllNow();
        else if (!pages.empty())
          for (PageRecord* page : pages) session.scan_queue().QueueScan(&document, page);
        else
          ScanScheduler(document, session.scan_queue()).Tick();
        return kExitOk;
      },
      invocation);
}

int Add(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kCreate, invocation.wait);
      code != kExitOk)
    return code;
  // An address typed or pasted with a line end in it keeps only its first line.
  const std::string url(FirstLine(invocation.arguments[1]));
  const std::string description = invocation.arguments.size() > 2 ? invocation.arguments[2] : "";
  PageList& document = session.document();
  return ScanAndSave(
      session,
      [&] {
        if (document.AddPage(description, url) != nullptr) return kExitOk;
        Message("URL refused: " + Escaped(UrlForDisplay(url)) +
                " (only http:// and https:// pages can be watched)");
        return kExitRefused;
      },
      invocation);
}

int Import(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kCreate, invocation.wait);
      code != kExitOk)
    return code;
  const std::string& bookmarks = invocation.arguments[1];
  PageList& document = session.document();
  return ScanAndSave(
      session,
      [&] {
        ImportCounts counts;
        if (ImportBookmarks(document, bookmarks, &counts)) {
          Message(ImportSummaryText(counts));
          return kExitOk;
        }
        Message(bookmarks + ": Unable to open bookmarks file.");
        return kExitRefused;
      },
      invocation);
}

int Remove(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kChange, invocation.wait);
      code != kExitOk)
    return code;
  std::vector<PageRecord*> pages;
  const std::vector<std::string> numbers(invocation.arguments.begin() + 1,
                                         invocation.arguments.end());
  if (int code = session.PagesByNumber(numbers, &pages); code != kExitOk) return code;
  session.KeepVersions();  // the pages removed lose their history
  session.document().RemovePages(pages);
  const int code = session.Save();
  session.Close();
  return code;
}

int Seen(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kChange, invocation.wait);
      code != kExitOk)
    return code;
  std::vector<PageRecord*> pages;
  const std::vector<std::string> numbers(invocation.arguments.begin() + 1,
                                         invocation.arguments.end());
  if (int code = session.PagesByNumber(numbers, &pages); code != kExitOk) return code;
  PageList& document = session.document();
  // A cleared flag marks the list modified, so the save below writes it; nothing else does.
  if (pages.empty())
    document.MarkAllPagesAsSeen();
  else
    document.MarkPagesAsSeen(pages);
  const int code = session.Save();
  session.Close();
  return code;
}

int Open(const Invocation& invocation) {
  Session session;
  if (int code = session.Open(invocation.arguments[0], Session::Use::kChange, invocation.wait);
      code != kExitOk)
    return code;
  std::vector<PageRecord*> pages;
  if (int code = session.PagesByNumber({invocation.arguments[1]}, &pages); code != kExitOk)
    return code;
  // A command may wait for the opener: nothing else goes on meanwhile.
  platform::PosixShell shell;
  // Shared with the opener's thread, which may still be inside set_value when this ends.
  auto reply = std::make_shared<std::promise<std::string>>();
  std::future<std::string> failure = reply->get_future();
  PageRecord& page = *pages[0];
  {
    PageLock lock(page.mutex());
    LaunchPage(page, shell, session.document().browser_settings(),
               [reply](const std::string& text) { reply->set_value(text); });
  }
  if (const std::string reason = failure.get(); !reason.empty()) {
    Message(reason);  // the page stays as it was, and so does the file
    session.Close();
    return kExitRefused;
  }
  session.document().RecordPageOpened(page);
  const int code = session.Save();
  session.Close();
  return code;
}

// The URL of page N of FILE (the invocation's first two arguments), the file opened to read;
// on failure the exit code after the message.
int ReadPageUrl(Session& session, const Invocation& invocation, std::string* url) {
  if (int code = session.Open(invocation.arguments[0], Session::Use::kRead); code != kExitOk)
    return code;
  std::vector<PageRecord*> pages;
  if (int code = session.PagesByNumber({invocation.arguments[1]}, &pages); code != kExitOk)
    return code;
  PageLock lock(pages[0]->mutex());
  *url = pages[0]->url;
  return kExitOk;
}

// The versions kept of the page numbered by the command's second argument, with its URL;
// on failure the exit code after the message.
struct PageHistory {
  std::unique_ptr<history::VersionStore> store;
  std::string url;
  std::vector<history::VersionInfo> versions;
};
int ReadPageHistory(Session& session, const Invocation& invocation, PageHistory* found) {
  if (int code = ReadPageUrl(session, invocation, &found->url); code != kExitOk) return code;
  session.Close();
  found->store = OpenHistory(session.settings());
  if (found->store == nullptr) return kExitRefused;
  found->versions = found->store->Versions(found->url);
  if (found->versions.empty()) {
    Message(invocation.arguments[1] + " " + Escaped(UrlForDisplay(found->url)) +
            ": no versions kept");
    return kExitRefused;
  }
  return kExitOk;
}

int History(const Invocation& invocation) {
  Session session;
  PageHistory found;
  if (int code = ReadPageHistory(session, invocation, &found); code != kExitOk) return code;
  Print(HistoryLines(found.versions));
  return kExitOk;
}

int Changes(const Invocation& invocation) {
  Session session;
  PageHistory found;
  if (int code = ReadPageHistory(session, invocation, &found); code != kExitOk) return code;
  const int count = static_cast<int>(found.versions.size());
  const int number = invocation.version > 0 ? invocation.version : count;
  if (number > count) {
    Message(invocation.arguments[1] + " " + Escaped(UrlForDisplay(found.url)) + ": no version " +
            std::to_string(number) + " (" + std::to_string(count) +
            (count == 1 ? " version kept)" : " versions kept)"));
    return kExitRefused;
  }
  const std::optional<history::Version> after =
      found.store->Load(found.versions[static_cast<std::size_t>(number - 1)].id);
  std::optional<history::Version> before;
  if (number > 1)
    before = found.store->Load(found.versions[static_cast<std::size_t>(number - 2)].id);
  if (!after || (number > 1 && !before)) {
    Message(invocation.arguments[1] + " " + Escaped(UrlForDisplay(found.url)) +
            ": a version cannot be read: " + found.store->LastError());
    return kExitRefused;
  }
  Print(ChangesText(UrlForDisplay(found.url), {number - 1, before ? &*before : nullptr},
                    {number, &*after}, ColorFor(invocation.color)));
  return kExitOk;
}

// The rules as filter prints them, one part a line, in the options that set them.
std::string RulesText(const compare::WatchRules& rules) {
  if (rules.IsEmpty()) return "no rules: the whole page is watched\n";
  std::string text;
  if (rules.selector_kind == compare::WatchRules::Selector::kCss)
    text += "--css " + Escaped(rules.selector) + "\n";
  if (rules.selector_kind == compare::WatchRules::Selector::kXPath)
    text += "--xpath " + Escaped(rules.selector) + "\n";
  for (const std::string& pattern : rules.ignore_patterns)
    if (!pattern.empty()) text += "--ignore " + Escaped(pattern) + "\n";
  text += std::string("--only ") + ChangeName(rules.changed_when) + "\n";
  text += "--min-words " + std::to_string(rules.min_words) + "\n";
  return text;
}

// The rules with the parts the options give put in place of the page's own; false after
// naming what is wrong in them.
bool ApplyRuleOptions(const Invocation::RuleOptions& options, compare::WatchRules* rules) {
  if (options.clear) *rules = {};
  if (options.css || options.xpath) {
    rules->selector = options.css ? *options.css : *options.xpath;
    rules->selector_kind = rules->selector.empty() ? compare::WatchRules::Selector::kNone
                           : options.css           ? compare::WatchRules::Selector::kCss
                                                   : compare::WatchRules::Selector::kXPath;
  }
  if (!options.ignore.empty()) rules->ignore_patterns = options.ignore;
  if (options.only) {
    rules->changed_when = *options.only == "added" ? compare::WatchRules::Change::kAdded
                          : *options.only == "removed"
                              ? compare::WatchRules::Change::kRemoved
                              : compare::WatchRules::Change::kAddedOrRemoved;
  }
  if (options.min_words) rules->min_words = *options.min_words;
  const compare::RulesErrors errors = compare::Validate(*rules);
  if (errors.Ok()) return true;
  if (!errors.selector.empty()) {
    Message(std::string(rules->selector_kind == compare::WatchRules::Selector::kCss ? "--css "
                                                                                    : "--xpath ") +
            "'" + Escaped(rules->selector) + "': " + errors.selector);
  }
  // Each pattern on its own, so that the message names the one that is wrong.
  for (const std::string& pattern : rules->ignore_patterns) {
    compare::WatchRules alone;
    alone.ignore_patterns = {pattern};
    const std::string error = compare::Validate(alone).ignore_patterns;
    if (!error.empty()) {
      Message("--ignore '" + Escaped(pattern) + "': " + error.substr(error.find(": ") + 2));
    }
  }
  if (!errors.min_words.empty()) Message("--min-words: " + errors.min_words);
  return false;
}

int Filter(const Invocation& invocation) {
  Session session;
  std::string url;
  if (int code = ReadPageUrl(session, invocation, &url); code != kExitOk) return code;
  session.Close();
  const std::unique_ptr<history::VersionStore> history = OpenHistory(session.settings());
  if (history == nullptr) {
    Message("the watch rules are kept in the page history, which cannot be opened");
    return kExitRefused;
  }
  compare::WatchRules rules = RulesOf(history.get(), url);
  if (!invocation.rules.Any()) {
    Print(RulesText(rules));
    return kExitOk;
  }
  if (!ApplyRuleOptions(invocation.rules, &rules)) return kExitFile;
  if (!history->SetRules(url, compare::SerializeRules(rules))) {
    Message("cannot keep the rules in the page history: " + history->LastError());
    return kExitRefused;
  }
  Print(RulesText(rules));
  return kExitOk;
}

int Preview(const Invocation& invocation) {
  Session session;
  std::string url;
  if (int code = ReadPageUrl(session, invocation, &url); code != kExitOk) return code;
  const std::unique_ptr<history::VersionStore> history = OpenHistory(session.settings());
  const compare::WatchRules rules = RulesOf(history.get(), url);
  session.Close();
  const WatchedText found = FetchWatchedText(url, rules);
  if (!found.selected.ok) {
    Message(Escaped(UrlForDisplay(url)) + ": " + found.selected.reason);
    return kExitRefused;
  }
  Print(found.selected.text);
  std::fflush(stdout);
  if (rules.selector_kind != compare::WatchRules::Selector::kNone) {
    const int matched = found.selected.matched;
    Message(std::to_string(matched) + (matched == 1 ? " element matched" : " elements matched"));
  }
  const std::size_t ignored = found.selected.ignored.size();
  if (ignored > 0)
    Message(std::to_string(ignored) + (ignored == 1 ? " line ignored:" : " lines ignored:"));
  for (const compare::IgnoredLine& line : found.selected.ignored) {
    const std::string text =
        "  line " + std::to_string(line.number) + ": " + Escaped(line.text) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  return kExitOk;
}

}  // namespace

int RunCommand(const Invocation& invocation) {
  const std::string& command = invocation.command;
  if (command == "list") return List(invocation);
  if (command == "dump") return Dump(invocation);
  if (command == "scan") return Scan(invocation);
  if (command == "add") return Add(invocation);
  if (command == "import") return Import(invocation);
  if (command == "remove") return Remove(invocation);
  if (command == "seen") return Seen(invocation);
  if (command == "open") return Open(invocation);
  if (command == "history") return History(invocation);
  if (command == "changes") return Changes(invocation);
  if (command == "filter") return Filter(invocation);
  if (command == "preview") return Preview(invocation);
  Message("unknown command: " + command);
  return kExitFile;
}

}  // namespace pw::cli
