/*
 * Shows how much space the kept versions take, edits the two limits on them, and clears them on
 * request. The limits live in the boxes until limits() reads them, while forgetting acts on the
 * store directly. What the page can do hangs on store_: it may start null and be filled in by the
 * opened signal, and ShowSpaceUsed() then brings the label and the button into line with it.
 */
#include "dialogs/option_history_page.h"

#include <QLocale>

#include "dialogs/dialog_units.h"
#include "dialogs/history_access.h"
#include "document/history_settings.h"
#include "platform/busy_indicator.h"
#include "platform/prompt.h"
#include "ui_option_history_page.h"

namespace pw {
namespace {

// 64 bits wide, so that products with an int box value are worked out in 64 bits too: 4096
// megabytes are 4,294,967,296 bytes, past a 32-bit int.
constexpr std::int64_t kMegabyte = 1 << 20;
constexpr char kForgetQuestion[] =
    "Forget every kept version of every page?\n\nWhat Changed has nothing to show for a page "
    "until a scan finds it changed again. This cannot be undone.";

}  // namespace

OptionHistoryPage::OptionHistoryPage(const history::Limits& limits, history::VersionStore* store,
                                     platform::Prompt& prompt, QWidget* parent)
    : HelpPropertyPage(parent, tr("History")),
      ui_(std::make_unique<Ui::OptionHistoryPage>()),
      store_(store),
      prompt_(prompt) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->spaceUsed, "context.options-history.space-used"},
      {ui_->spaceUsedLabel, "context.options-history.space-used"},
      {ui_->versionsPerPage, "context.options-history.versions-per-page"},
      {ui_->versionsPerPageLabel, "context.options-history.versions-per-page"},
      {ui_->megabytes, "context.options-history.megabytes"},
      {ui_->megabytesLabel, "context.options-history.megabytes"},
      {ui_->forgetAll, "context.options-history.forget-all"},
      {ui_->historyExplanation, kNoHelpTopic},
      {ui_->historyLimitsNote, kNoHelpTopic},
  });
  SetMinimumDialogUnits(this, 224, 196);
  SetMinimumDialogUnits(ui_->historyExplanation, 194, 0);
  SetMinimumDialogUnits(ui_->versionsPerPage, 50, 0);
  SetMinimumDialogUnits(ui_->megabytes, 50, 0);
  ui_->versionsPerPage->setRange(kMinHistoryVersions, kMaxHistoryVersions);
  ui_->megabytes->setRange(kMinHistoryMegabytes, kMaxHistoryMegabytes);
  ui_->versionsPerPage->setValue(limits.versions_per_page);
  // Whole megabytes only: 1,572,864 bytes divide down to 1, and limits() multiplies back from what
  // the box holds.
  ui_->megabytes->setValue(static_cast<int>(limits.total_bytes / kMegabyte));
  connect(ui_->forgetAll, &QPushButton::clicked, this, &OptionHistoryPage::ForgetAll);
  if (HistoryAccess::StillOpening(store_)) {
    // With the page as the receiver, Qt drops the connection when the page is destroyed, so a late
    // signal cannot reach it.
    connect(HistoryAccess::Current(), &HistoryAccess::opened, this,
            &OptionHistoryPage::OnHistoryOpened);
  }
  ShowSpaceUsed();
}

OptionHistoryPage::~OptionHistoryPage() = default;

history::Limits OptionHistoryPage::limits() const {
  history::Limits limits;
  limits.versions_per_page = ui_->versionsPerPage->value();
  limits.total_bytes = ui_->megabytes->value() * kMegabyte;
  return limits;
}

QString OptionHistoryPage::SizeText(std::int64_t bytes) {
  // The C locale keeps a point as the decimal mark whatever the user's settings: 13,002,342 bytes
  // give "12.4 MB".
  const QLocale locale = QLocale::c();
  if (bytes < 1024) return tr("%1 bytes").arg(bytes);
  if (bytes < kMegabyte)
    return tr("%1 KB").arg(locale.toString(static_cast<double>(bytes) / 1024.0, 'f', 1));
  if (bytes < 1024 * kMegabyte) {
    return tr("%1 MB").arg(locale.toString(static_cast<double>(bytes) / kMegabyte, 'f', 1));
  }
  return tr("%1 GB").arg(
      locale.toString(static_cast<double>(bytes) / (1024.0 * kMegabyte), 'f', 2));
}

void OptionHistoryPage::ShowSpaceUsed() {
  if (store_ != nullptr) {
    ui_->spaceUsed->setText(SizeText(store_->SpaceUsed()));
  } else if (HistoryAccess::StillOpening(store_)) {
    ui_->spaceUsed->setText(tr("not known yet: the history is being opened..."));
  } else {
    ui_->spaceUsed->setText(tr("not known: the history could not be opened"));
  }
  ui_->forgetAll->setEnabled(store_ != nullptr);
}

void OptionHistoryPage::OnHistoryOpened() {
  // Taken before the refresh, which reads store_ for both the size and the button.
  store_ = HistoryAccess::Current()->store();
  ShowSpaceUsed();
}

void OptionHistoryPage::ForgetAll() {
  if (store_ == nullptr) return;
  if (prompt_.Show(kForgetQuestion, platform::Prompt::Icon::kQuestion,
                   platform::Prompt::Buttons::kYesNo) != platform::Prompt::Answer::kYes) {
    return;
  }
  bool forgotten = false;
  {
    // The inner block ends the busy scope before an error prompt can open.
    platform::BusyScope busy;
    forgotten = store_->ForgetAll();
  }
  if (!forgotten) {
    prompt_.Show("The history could not be forgotten: " + store_->LastError() + ".",
                 platform::Prompt::Icon::kError, platform::Prompt::Buttons::kOk);
  }
  // Reached after a failure as well, so the label shows what the store reports now.
  ShowSpaceUsed();
}

}  // namespace pw
