#include "dialogs/site_general_page.h"

#include "dialogs/dialog_units.h"
#include "dialogs/icons.h"
#include "dialogs/text_bytes.h"
#include "model/page_record.h"
#include "ui_site_general_page.h"

namespace pw {
namespace {

constexpr HelpId kHelpIds[] = {
    {1030, kNoHelpTopic}, {1031, kNoHelpTopic}, {1032, 5004},
    {1004, 5004},         {1044, kNoHelpTopic}, {1001, kNoHelpTopic},
    {1045, kNoHelpTopic}, {1046, 1046},         {57669, kNoHelpTopic},
};

}  // namespace

CSiteGeneralPage::CSiteGeneralPage(const CUrl& page, QWidget* parent)
    : CHelpPropertyPage(parent, tr("General")),
      ui_(std::make_unique<Ui::CSiteGeneralPage>()),
      original_url_(page.url) {
  ui_->setupUi(this);
  SetMinimumDialogUnits(this, 224, 196);
  ui_->icon->setPixmap(ProgramIcon(QStringLiteral(":/icons/page.svg"), 32));
  ui_->description->setText(TextFromBytes(page.description));
  ui_->url->setText(TextFromBytes(page.url));
  ui_->url->setCursorPosition(0);
  ui_->keepLocalCopy->setChecked(page.keep_local_copy != 0);
}

CSiteGeneralPage::~CSiteGeneralPage() = default;

HelpIds CSiteGeneralPage::GetHelpIds() const { return kHelpIds; }

std::string CSiteGeneralPage::url() const { return BytesFromText(ui_->url->text(), original_url_); }

bool CSiteGeneralPage::keep_local_copy() const { return ui_->keepLocalCopy->isChecked(); }

void CSiteGeneralPage::FocusUrl() {
  ui_->url->setFocus();
  ui_->url->selectAll();
}

}  // namespace pw
