#include "dialogs/site_scan_page.h"

#include <QButtonGroup>

#include "dialogs/dialog_units.h"
#include "dialogs/scan_dates.h"
#include "model/page_record.h"
#include "model/unavailable_reason.h"
#include "ui_site_scan_page.h"

namespace pw {
namespace {

constexpr HelpId kHelpIds[] = {
    {1005, 5005}, {1006, 5006}, {1007, 5007}, {1008, 5008},         {1009, 5009},
    {1010, 5010}, {1011, 5011}, {1013, 5012}, {1033, 5005},         {1034, 5006},
    {1035, 5007}, {1036, 5008}, {1041, 5032}, {1038, kNoHelpTopic}, {1037, 5030},
};

// A check that reached nothing ran all the same: its time shows, with what it met, in place
// of the last check that connected (the time the pages file keeps).
std::string LastScannedText(const PageRecord& page) {
  if (page.unavailable_reason != UnavailableReason::kNone &&
      page.last_attempt > page.last_scanned) {
    return ScanDateText(page.last_attempt) + " (" + UnavailableReasonText(page.unavailable_reason) +
           ")";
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

HelpIds SiteScanPage::GetHelpIds() const { return kHelpIds; }

}  // namespace pw
