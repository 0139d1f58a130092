/*
 * Shows a record's time stamps as fixed text and lets the user choose a scan frequency. Everything
 * is read from the record in the constructor, so later changes to the record do not show. The
 * radio buttons carry the frequency constants as their ids, and a click copies the id into the one
 * value that the getter returns.
 */
#include "dialogs/site_scan_page.h"

#include <QButtonGroup>

#include "dialogs/dialog_units.h"
#include "dialogs/scan_dates.h"
#include "model/page_record.h"
#include "model/unavailable_reason.h"
#include "ui_site_scan_page.h"

namespace pw {
namespace {

// Both conditions are needed: a reason may be set while the last attempt is no later than the last
// scan. With an attempt at 200 and a scan at 100 the attempt shows; with both at 200 the scan
// does.
bool ShowsLastAttempt(const PageRecord& page) {
  return page.unavailable_reason != UnavailableReason::kNone &&
         page.last_attempt > page.last_scanned;
}

// A check that reached nothing ran all the same: its time shows, with what it met, in place
// of the last check that connected (the time the pages file keeps).
std::string LastScannedText(const PageRecord& page) {
  if (ShowsLastAttempt(page)) {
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
      {ui_->firstScanned, "context.site-scan.first-scanned"},
      {ui_->firstScannedLabel, "context.site-scan.first-scanned"},
      {ui_->lastUpdated, "context.site-scan.last-updated"},
      {ui_->lastUpdatedLabel, "context.site-scan.last-updated"},
      {ui_->lastScanned, "context.site-scan.last-scanned"},
      {ui_->lastScannedLabel, "context.site-scan.last-scanned"},
      {ui_->lastAccessed, "context.site-scan.last-accessed"},
      {ui_->lastAccessedLabel, "context.site-scan.last-accessed"},
      {ui_->hourly, "context.site-scan.hourly"},
      {ui_->daily, "context.site-scan.daily"},
      {ui_->weekly, "context.site-scan.weekly"},
      {ui_->manual, "context.site-scan.manual"},
      {ui_->dates, "context.site-scan.dates"},
      {ui_->frequency, "context.site-scan.frequency"},
      {ui_->frequencyText, kNoHelpTopic},
  });
  SetMinimumDialogUnits(this, 224, 196);
  ui_->firstScanned->setText(QString::fromStdString(ScanDateText(page.first_scanned)));
  ui_->lastUpdated->setText(QString::fromStdString(ScanDateText(page.last_updated)));
  ui_->lastScanned->setText(QString::fromStdString(LastScannedText(page)));
  // What the check met wraps below its time rather than widening the sheet; the time itself
  // stays on one line.
  const QString time = QString::fromStdString(
      ScanDateText(ShowsLastAttempt(page) ? page.last_attempt : page.last_scanned));
  // Measures the same time stamp that LastScannedText put first, so both must choose it by
  // ShowsLastAttempt.
  ui_->lastScanned->setMinimumWidth(ui_->lastScanned->fontMetrics().horizontalAdvance(time));
  ui_->lastAccessed->setText(QString::fromStdString(ScanDateText(page.last_accessed)));

  frequencies_->addButton(ui_->hourly, kHourly);
  frequencies_->addButton(ui_->daily, kDaily);
  frequencies_->addButton(ui_->weekly, kWeekly);
  frequencies_->addButton(ui_->manual, kManual);
  // A stored frequency that matches no button leaves all four unchecked, and the getter then
  // returns the stored value unchanged until the user clicks one.
  if (QAbstractButton* chosen = frequencies_->button(selection_)) chosen->setChecked(true);
  // Only clicks by the user emit idClicked, so checking a button from code leaves the selection
  // alone.
  connect(frequencies_, &QButtonGroup::idClicked, this, [this](int id) { selection_ = id; });
}

SiteScanPage::~SiteScanPage() = default;

}  // namespace pw
