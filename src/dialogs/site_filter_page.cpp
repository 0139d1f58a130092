#include "dialogs/site_filter_page.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "dialogs/add_page_dialog.h"
#include "dialogs/dialog_units.h"
#include "dialogs/history_access.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "model/unavailable_reason.h"
#include "scan/http_address.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "ui_site_filter_page.h"

namespace pw {
namespace {

using compare::WatchRules;

// How long the fields rest before the rules are applied to the fetched text again.
constexpr int kEditPauseMs = 300;
// The preview shows this many lines of the text at most; a longer text says how many more.
constexpr int kMaxPreviewLines = 3000;

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Red on a light ground, a lighter red on a dark one, so the message stays readable.
QColor ProblemColor(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x8a, 0x80)
                                                           : QColor(0xb0, 0x1c, 0x1c);
}

// The contrast of two colours, 1 to 21, from their relative luminance (as WCAG counts it).
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The grey of the ignored lines: the style's grey for text that does not count, taken
// toward its text colour as far as needed to read on the preview's ground, which some
// styles' greys do not.
QColor IgnoredLineColor(const QPalette& palette) {
  constexpr double kLeastContrast = 4.5;
  constexpr int kSteps = 20;
  const QColor ground = palette.color(QPalette::Active, QPalette::Base);
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  const QColor grey = palette.color(QPalette::Disabled, QPalette::Text);
  for (int step = 0; step < kSteps; ++step) {
    const double t = static_cast<double>(step) / kSteps;
    const QColor mixed =
        QColor::fromRgbF(static_cast<float>(grey.redF() + (text.redF() - grey.redF()) * t),
                         static_cast<float>(grey.greenF() + (text.greenF() - grey.greenF()) * t),
                         static_cast<float>(grey.blueF() + (text.blueF() - grey.blueF()) * t));
    if (Contrast(mixed, ground) >= kLeastContrast) return mixed;
  }
  return text;
}

// "1 element matched", "3 elements matched".
QString Count(int count, const QString& one, const QString& many) {
  return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

// Shows `text` in a field's problem row (its icon and message), or hides the row.
void ShowProblem(QWidget* row, QLabel* message, const std::string& text) {
  message->setText(Utf8(text));
  row->setVisible(!text.empty());
}

}  // namespace

SiteFilterPage::SiteFilterPage(const PageRecord& page, history::VersionStore* store,
                               QWidget* parent)
    : HelpPropertyPage(parent, tr("Filter")),
      ui_(std::make_unique<Ui::SiteFilterPage>()),
      store_(store),
      url_(page.url) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->storeProblem, kNoHelpTopic},
      {ui_->watchLabel, "context.site-filter.watch"},
      {ui_->watchKind, "context.site-filter.watch"},
      {ui_->selector, "context.site-filter.selector"},
      {ui_->selectorProblem, "context.site-filter.selector"},
      {ui_->ignoreLabel, "context.site-filter.ignore"},
      {ui_->ignorePatterns, "context.site-filter.ignore"},
      {ui_->ignoreProblem, "context.site-filter.ignore"},
      {ui_->changedLabel, "context.site-filter.changed-when"},
      {ui_->changedWhen, "context.site-filter.changed-when"},
      {ui_->minWordsLabel, "context.site-filter.min-words"},
      {ui_->minWords, "context.site-filter.min-words"},
      {ui_->minWordsUnit, "context.site-filter.min-words"},
      {ui_->minWordsProblem, "context.site-filter.min-words"},
      {ui_->preview, "context.site-filter.preview"},
      {ui_->fetchPreview, "context.site-filter.fetch"},
      {ui_->stopPreview, "context.site-filter.stop"},
  });
  SetMinimumDialogUnits(this, 260, 230);
  ui_->ignorePatterns->setFixedHeight(ui_->ignorePatterns->fontMetrics().lineSpacing() * 4 +
                                      2 * ui_->ignorePatterns->frameWidth() + 8);

  // A problem is told by its icon and words, not by the colour alone.
  const int icon_size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  const QPixmap warning =
      style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(icon_size);
  QPalette problem = palette();
  problem.setColor(QPalette::WindowText, ProblemColor(problem));
  for (QLabel* icon : {ui_->selectorErrorIcon, ui_->ignoreErrorIcon, ui_->minWordsErrorIcon}) {
    icon->setPixmap(warning);
  }
  for (QLabel* message : {ui_->selectorError, ui_->ignoreError, ui_->minWordsError}) {
    message->setPalette(problem);
  }

  ShowStoredRules();
  if (HistoryAccess::StillOpening(store_)) {
    connect(HistoryAccess::Current(), &HistoryAccess::opened, this, [this] {
      store_ = HistoryAccess::Current()->store();
      ShowStoredRules();
    });
  }

  edited_.setSingleShot(true);
  edited_.setInterval(kEditPauseMs);
  connect(&edited_, &QTimer::timeout, this, [this] {
    ShowErrors(Problems());
    ApplyRules();
  });
  connect(ui_->watchKind, &QComboBox::currentIndexChanged, this, [this](int kind) {
    ui_->selector->setEnabled(kind != static_cast<int>(WatchRules::Selector::kNone));
    OnFieldsEdited();
  });
  connect(ui_->selector, &QLineEdit::textEdited, this, &SiteFilterPage::OnFieldsEdited);
  connect(ui_->ignorePatterns, &QPlainTextEdit::textChanged, this, &SiteFilterPage::OnFieldsEdited);
  connect(ui_->changedWhen, &QComboBox::currentIndexChanged, this, &SiteFilterPage::OnFieldsEdited);
  connect(ui_->minWords, &QSpinBox::valueChanged, this, &SiteFilterPage::OnFieldsEdited);
  connect(ui_->fetchPreview, &QPushButton::clicked, this, &SiteFilterPage::FetchPreview);
  connect(ui_->stopPreview, &QPushButton::clicked, this, &SiteFilterPage::StopPreview);
  SetPreviewStatus(tr("Fetch the page to see what the rules take from it."));
  ui_->legend->setVisible(false);
}

SiteFilterPage::~SiteFilterPage() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  StopPreview();
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SiteFilterPage::ShowStoredRules() {
  if (store_ != nullptr) {
    // One short read when the sheet opens; the rules are the store's opaque text.
    if (std::optional<std::string> text = store_->Rules(url_)) stored_ = compare::ParseRules(*text);
    rules_readable_ = true;
    ui_->storeProblem->setVisible(false);
  } else {
    ui_->storeProblem->setText(
        HistoryAccess::StillOpening(store_)
            ? tr("The page history is being opened; the watch rules can be set once it is open.")
            : tr("The page history is not available, so watch rules cannot be kept for this "
                 "page."));
    ui_->storeProblem->setVisible(true);
  }
  const std::initializer_list<QWidget*> fields = {ui_->watchKind, ui_->ignorePatterns,
                                                  ui_->changedWhen, ui_->minWords, ui_->preview};
  for (QWidget* field : fields) field->setEnabled(store_ != nullptr);

  // Signals blocked: filling the fields is no edit of the user's.
  const QSignalBlocker kind(ui_->watchKind);
  const QSignalBlocker patterns_blocker(ui_->ignorePatterns);
  const QSignalBlocker changed(ui_->changedWhen);
  const QSignalBlocker words(ui_->minWords);
  ui_->watchKind->setCurrentIndex(static_cast<int>(stored_.selector_kind));
  ui_->selector->setText(Utf8(stored_.selector));
  ui_->selector->setCursorPosition(0);
  QStringList patterns;
  for (const std::string& pattern : stored_.ignore_patterns) patterns << Utf8(pattern);
  ui_->ignorePatterns->setPlainText(patterns.join(QLatin1Char('\n')));
  ui_->changedWhen->setCurrentIndex(static_cast<int>(stored_.changed_when));
  ui_->minWords->setValue(stored_.min_words);
  ui_->selector->setEnabled(store_ != nullptr &&
                            stored_.selector_kind != WatchRules::Selector::kNone);
}

void SiteFilterPage::PreviewUrlFrom(std::function<std::string()> url) {
  preview_url_ = std::move(url);
}

WatchRules SiteFilterPage::rules() const {
  WatchRules rules;
  rules.selector_kind = static_cast<WatchRules::Selector>(ui_->watchKind->currentIndex());
  if (rules.selector_kind != WatchRules::Selector::kNone) {
    rules.selector = ui_->selector->text().trimmed().toStdString();
  }
  const QString patterns = ui_->ignorePatterns->toPlainText();
  if (!patterns.isEmpty()) {
    for (const QString& line : patterns.split(QLatin1Char('\n'))) {
      rules.ignore_patterns.push_back(line.toStdString());
    }
    // Lines left empty at the end stand for nothing.
    while (!rules.ignore_patterns.empty() && rules.ignore_patterns.back().empty()) {
      rules.ignore_patterns.pop_back();
    }
  }
  rules.changed_when = static_cast<WatchRules::Change>(ui_->changedWhen->currentIndex());
  rules.min_words = ui_->minWords->value();
  return rules;
}

bool SiteFilterPage::CheckRules() {
  edited_.stop();
  if (store_ == nullptr) return true;  // nothing is stored
  const compare::RulesErrors errors = Problems();
  ShowErrors(errors);
  if (!errors.selector.empty()) {
    ui_->selector->setFocus();
  } else if (!errors.ignore_patterns.empty()) {
    ui_->ignorePatterns->setFocus();
  } else if (!errors.min_words.empty()) {
    ui_->minWords->setFocus();
  }
  return errors.Ok();
}

bool SiteFilterPage::StoreRules(const std::string& url, bool* written) {
  *written = false;
  if (store_ == nullptr || !rules_readable_) return true;
  const WatchRules now = rules();
  if (url == url_) {
    if (now == stored_) return true;
    *written = true;
    return store_->SetRules(url_, compare::SerializeRules(now));
  }
  // The rules go with the page to its new URL, and none stay behind at the old one.
  if (!now.IsEmpty() || !stored_.IsEmpty()) {
    *written = true;
    if (!store_->SetRules(url, compare::SerializeRules(now))) return false;
  }
  return stored_.IsEmpty() || store_->SetRules(url_, {});
}

void SiteFilterPage::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
  if (!thread_.joinable()) thread_ = std::thread([this] { RunJobs(); });
}

void SiteFilterPage::RunJobs() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void SiteFilterPage::FetchPreview() {
  if (fetching_) return;
  // What the General page shows now: the user may have just corrected the address.
  std::string url = preview_url_ ? preview_url_() : url_;
  if (!CompleteWebUrl(&url)) {
    SetPreviewStatus(Utf8(OtherSchemeMessage(url)));
    return;
  }
  fetching_ = true;
  ui_->fetchPreview->setEnabled(false);
  ui_->stopPreview->setEnabled(true);
  SetPreviewStatus(url == url_ ? tr("Fetching the page...") : tr("Fetching %1...").arg(Shown(url)));
  Post([this, url] {
    PageRecord page;  // a page of the fetch's own: the listed one stays locked by the sheet
    page.url = url;
    ScanContext context;
    context.page = &page;
    {
      std::lock_guard lock(mutex_);
      fetch_context_ = &context;
    }
    std::optional<FetchedText> text;
    const std::unique_ptr<PageRecord> work = CheckPage(context, &text);
    {
      std::lock_guard lock(mutex_);
      fetch_context_ = nullptr;
    }
    {
      PageLock lock(page.mutex());
      page.LowerBusy();  // as storing the results would; the page goes with this job
    }
    std::shared_ptr<const FetchedText> fetched;
    QString problem;
    QString unreachable;  // why there was no answer; the sentence is made on the UI thread
    if (context.cancel.load() != 0) {
      problem = tr("Stopped.");
    } else if (text) {
      fetched = std::make_shared<const FetchedText>(std::move(*text));
    } else if (work->unavailable_reason != UnavailableReason::kNone) {
      unreachable = Utf8(UnavailableReasonText(work->unavailable_reason, work->wait_until));
    } else {
      problem = tr("The page sent no text to apply the rules to.");
    }
    QMetaObject::invokeMethod(
        this,
        [this, fetched, problem, unreachable, url] {
          if (unreachable.isEmpty()) {
            OnFetched(fetched, problem, url);
          } else if (url == url_) {
            OnFetched(nullptr, tr("The page could not be fetched: %1.").arg(unreachable), url);
          } else {
            OnFetched(nullptr, tr("%1 could not be fetched: %2.").arg(Shown(url), unreachable),
                      url);
          }
        },
        Qt::QueuedConnection);
  });
}

void SiteFilterPage::StopPreview() {
  std::lock_guard lock(mutex_);
  if (fetch_context_ == nullptr) {
    // Not begun yet: the fetch is the next job, and it is not to go out.
    if (fetching_ && !stop_) {
      jobs_.clear();
      fetching_ = false;
      QMetaObject::invokeMethod(
          this, [this] { OnFetched(nullptr, tr("Stopped."), {}); }, Qt::QueuedConnection);
    }
    return;
  }
  if (fetch_context_->cancel.exchange(1) != 0) return;
  std::lock_guard connection(fetch_context_->connection_lock);
  if (fetch_context_->connection != nullptr) fetch_context_->connection->CancelBlockingCall();
}

void SiteFilterPage::OnFetched(std::shared_ptr<const FetchedText> text, const QString& problem,
                               const std::string& url) {
  fetching_ = false;
  ui_->fetchPreview->setEnabled(true);
  ui_->stopPreview->setEnabled(false);
  if (!text) {
    SetPreviewStatus(problem);
    return;  // the text fetched before, if any, stays for the edits to apply to
  }
  fetched_ = std::move(text);
  fetched_url_ = url;
  ApplyRules();
}

QString SiteFilterPage::FromWhere(const QString& text) const {
  if (fetched_url_.empty() || fetched_url_ == url_) return text;
  return tr("%1 (fetched from %2).").arg(text.chopped(1), Shown(fetched_url_));
}

QString SiteFilterPage::Shown(const std::string& url) const {
  // Shortened in the middle to a line of the status, which a long address would overflow:
  // its scheme and host, and the end of its path, are what tell it apart.
  const QLabel* status = ui_->previewStatus;
  return status->fontMetrics().elidedText(Utf8(UrlForDisplay(url)), Qt::ElideMiddle,
                                          std::max(status->width(), 120));
}

void SiteFilterPage::OnFieldsEdited() { edited_.start(); }

void SiteFilterPage::ApplyRules() {
  if (!fetched_) return;
  const WatchRules rules = this->rules();
  if (!Problems().Ok()) {
    SetPreviewStatus(tr("Correct the rules to see what they take from the page."));
    return;
  }
  const int generation = ++generation_;
  Post([this, generation, rules, text = fetched_] {
    compare::SelectedText selected = compare::SelectText(text->body, text->content_type, rules);
    QMetaObject::invokeMethod(
        this,
        [this, generation, selected = std::move(selected)] { OnSelected(generation, selected); },
        Qt::QueuedConnection);
  });
}

void SiteFilterPage::OnSelected(int generation, const compare::SelectedText& selected) {
  if (generation != generation_) return;  // the fields changed again meanwhile
  QTextEdit* view = ui_->previewText;
  view->clear();
  if (!selected.ok) {
    SetPreviewStatus(FromWhere(tr("The rules take nothing: %1.").arg(Utf8(selected.reason))));
    ui_->legend->setVisible(false);
    return;
  }
  const QString ignored =
      Count(static_cast<int>(selected.ignored.size()), tr("line ignored"), tr("lines ignored"));
  if (rules().selector_kind == WatchRules::Selector::kNone) {
    SetPreviewStatus(FromWhere(tr("The whole page; %1.").arg(ignored)));
  } else {
    SetPreviewStatus(FromWhere(tr("%1; %2.").arg(
        Count(selected.matched, tr("element matched"), tr("elements matched")), ignored)));
  }

  // The watched lines as they are, and the ignored ones in their places, struck through
  // and grey.
  QTextCharFormat kept;
  QTextCharFormat left_out;
  left_out.setFontStrikeOut(true);
  left_out.setForeground(IgnoredLineColor(view->palette()));
  QTextCursor cursor(view->document());
  std::string_view rest = selected.text;
  std::size_t next_ignored = 0;
  int shown = 0;
  int lines = 0;
  for (int number = 1;; ++number) {
    const bool is_ignored =
        next_ignored < selected.ignored.size() && selected.ignored[next_ignored].number == number;
    if (!is_ignored && rest.empty()) break;
    ++lines;
    if (shown == kMaxPreviewLines) {
      if (is_ignored) {
        ++next_ignored;
      } else {
        const std::size_t end = rest.find('\n');
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
      continue;
    }
    if (shown > 0) cursor.insertBlock();
    ++shown;
    if (is_ignored) {
      cursor.insertText(Utf8(selected.ignored[next_ignored++].text), left_out);
    } else {
      const std::size_t end = rest.find('\n');
      cursor.insertText(Utf8(rest.substr(0, end)), kept);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  if (lines > shown) {
    QTextCharFormat note;
    note.setFontItalic(true);
    cursor.insertBlock();
    cursor.insertText(
        tr("(%1 not shown)").arg(Count(lines - shown, tr("more line"), tr("more lines"))), note);
  }
  view->moveCursor(QTextCursor::Start);
  ui_->legend->setVisible(!selected.ignored.empty());
}

compare::RulesErrors SiteFilterPage::Problems() const {
  const WatchRules rules = this->rules();
  compare::RulesErrors errors = compare::Validate(rules);
  // A kind of selector chosen without one is a field left empty, not the whole page.
  if (errors.selector.empty() && rules.selector_kind != WatchRules::Selector::kNone &&
      rules.selector.empty()) {
    errors.selector =
        rules.selector_kind == WatchRules::Selector::kCss
            ? tr("Enter a CSS selector, or choose The whole page.").toStdString()
            : tr("Enter an XPath expression, or choose The whole page.").toStdString();
  }
  return errors;
}

void SiteFilterPage::ShowErrors(const compare::RulesErrors& errors) {
  ShowProblem(ui_->selectorProblem, ui_->selectorError, errors.selector);
  ShowProblem(ui_->ignoreProblem, ui_->ignoreError, errors.ignore_patterns);
  ShowProblem(ui_->minWordsProblem, ui_->minWordsError, errors.min_words);
}

void SiteFilterPage::SetPreviewStatus(const QString& text) { ui_->previewStatus->setText(text); }

}  // namespace pw
