/*
 * Fills the page's widgets once from a record when it is built, and hands the edits back through
 * plain getters; nothing here writes to the record. The original URL bytes stay beside the widget
 * because the field holds decoded characters, from which those bytes cannot always be recovered.
 */
#include "dialogs/site_general_page.h"

#include "dialogs/dialog_units.h"
#include "dialogs/icons.h"
#include "dialogs/text_bytes.h"
#include "model/page_record.h"
#include "ui_site_general_page.h"

namespace pw {
SiteGeneralPage::SiteGeneralPage(const PageRecord& page, QWidget* parent)
    : HelpPropertyPage(parent, tr("General")),
      ui_(std::make_unique<Ui::SiteGeneralPage>()),
      original_url_(page.url) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->typeLabel, kNoHelpTopic},
      {ui_->type, kNoHelpTopic},
      {ui_->urlLabel, "context.site-general.url"},
      {ui_->url, "context.site-general.url"},
      {ui_->icon, kNoHelpTopic},
      {ui_->description, kNoHelpTopic},
      {ui_->rule, kNoHelpTopic},
      {ui_->keepLocalCopy, "context.site-general.keep-local-copy"},
  });
  SetMinimumDialogUnits(this, 224, 196);
  ui_->icon->setPixmap(ProgramIcon(QStringLiteral(":/icons/page.svg"), 32));
  ui_->description->setText(TextFromBytes(page.description));
  ui_->url->setText(TextFromBytes(page.url));
  // Setting the text leaves the cursor at its end, which would scroll a long URL to its tail.
  ui_->url->setCursorPosition(0);
  // Every value but 0 counts as keeping a copy.
  ui_->keepLocalCopy->setChecked(page.keep_local_copy != 0);
}

SiteGeneralPage::~SiteGeneralPage() = default;

std::string SiteGeneralPage::url() const { return BytesFromText(ui_->url->text(), original_url_); }

bool SiteGeneralPage::keep_local_copy() const { return ui_->keepLocalCopy->isChecked(); }

void SiteGeneralPage::FocusUrl() {
  ui_->url->setFocus();
  ui_->url->selectAll();
}

}  // namespace pw
