#include "dialogs/site_content_page.h"

#include "dialogs/dialog_units.h"
#include "dialogs/text_bytes.h"
#include "model/page_record.h"
#include "ui_site_content_page.h"

namespace pw {
namespace {

constexpr HelpId kHelpIds[] = {{1015, 5013}, {1029, 1029}};

}  // namespace

CSiteContentPage::CSiteContentPage(const CUrl& page, QWidget* parent)
    : CHelpPropertyPage(parent, tr("Content")), ui_(std::make_unique<Ui::CSiteContentPage>()) {
  ui_->setupUi(this);
  SetMinimumDialogUnits(this, 224, 196);
  // Header lines end in CR LF; the edit breaks lines at LF alone.
  QString header = TextFromBytes(page.header);
  header.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ui_->header->setPlainText(header);
}

CSiteContentPage::~CSiteContentPage() = default;

HelpIds CSiteContentPage::GetHelpIds() const { return kHelpIds; }

}  // namespace pw
