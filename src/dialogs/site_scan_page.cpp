#include "dialogs/site_scan_page.h"

#include <QButtonGroup>

#include "dialogs/dialog_units.h"
#include "dialogs/scan_dates.h"
#include "model/page_record.h"
#include "model/unavailable_reason.h"
#include "ui_site_scan_page.h"

namespace pw {
namespace {

// A check that reached nothing ran all the same: its time shows, with what it met, in place
// of the last check that connected (the time the pages file keeps).
std::string LastScannedText(const PageRecord& page) {
  if (page.unavailable_reason != UnavailableReason::kNone &&
      page.last_attempt > page.last_scanned) {
    return ScanDateText(page.last_attempt) + " (" +
           UnavailableReasonText(page.unavailable_reason, page.wait_until) + ")";
  }
  return ScanDateText(page.last_scanned);
}

}  // namespace

SiteScanPage::SiteScanPage(const PageRecord& page, QWidget* parent)
    : HelpPropertyPage(parent, tr("Scan")),
      ui_(std::make_unique<Ui::SiteScanPage>()),
      frequencies_(new QButtonGroup(this)),
      selection_(page.frequency) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->firstScanned, 5005},
      {ui_->firstScannedLabel, 5005},
      {ui_->lastUpdated, 5006},
      {ui_->lastUpdatedLabel, 5006},
      {ui_->lastScanned, 5007},
      {ui_->lastScannedLabel, 5007},
      {ui_->lastAccessed, 5008},
      {ui_->lastAccessedLabel, 5008},
      {ui_->hourly, 5009},
      {ui_->daily, 5010},
      {ui_->weekly, 5011},
      {ui_->manual, 5012},
      {ui_->dates, 5032},
      {ui_->frequency, 5030},
      {ui_->frequencyText, kNoHelpTopic},
  });
  SetMinimumDialogUnits(this, 224, 196);
  ui_->firstScanned->setText(QString::fromStdString(ScanDateText(page.first_scanned)));
  ui_->lastUpdated->setText(QString::fromStdString(ScanDateText(page.last_updated)));
  ui_->lastScanned->setText(QString::fromStdString(LastScannedText(page)));
  ui_->lastAccessed->setText(QString::fromStdString(ScanDateText(page.last_accessed)));

  frequencies_->addButton(ui_->hourly, kHourly);
  frequencies_->addButton(ui_->daily, kDaily);
  frequencies_->addButton(ui_->weekly, kWeekly);
  frequencies_->addButton(ui_->manual, kManual);
  if (QAbstractButton* chosen = frequencies_->button(selection_)) chosen->setChecked(true);
  connect(frequencies_, &QButtonGroup::idClicked, this, [this](int id) { selection_ = id; });
}

SiteScanPage::~SiteScanPage() = default;

}  // namespace pw
