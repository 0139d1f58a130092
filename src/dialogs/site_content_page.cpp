#include "dialogs/site_content_page.h"

#include "dialogs/dialog_units.h"
#include "dialogs/text_bytes.h"
#include "model/page_record.h"
#include "model/unavailable_reason.h"
#include "scan/row_state.h"
#include "ui_site_content_page.h"

namespace pw {
SiteContentPage::SiteContentPage(const PageRecord& page, QWidget* parent)
    : HelpPropertyPage(parent, tr("Content")), ui_(std::make_unique<Ui::SiteContentPage>()) {
  ui_->setupUi(this);
  SetHelpTopics({{ui_->header, "context.site-content.header"},
                 {ui_->headerLabel, "context.site-content.header-label"}});
  SetMinimumDialogUnits(this, 224, 196);
  // Header lines end in CR LF; the edit breaks lines at LF alone.
  QString header = TextFromBytes(page.header);
  header.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ui_->header->setPlainText(header);
  // An empty header is a check that found no response: say why, when that is known.
  if (page.header.empty() && page.unavailable_reason != UnavailableReason::kNone) {
    ui_->unavailableReason->setText(
        QString::fromUtf8(RowStateText(RowState::kUnavailable)) + ": " +
        QString::fromStdString(UnavailableReasonText(page.unavailable_reason, page.wait_until)));
    ui_->unavailableReason->setVisible(true);
  }
}

SiteContentPage::~SiteContentPage() = default;

}  // namespace pw
