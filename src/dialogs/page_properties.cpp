#include <QTabWidget>
#include <string>

#include "dialogs/add_page_dialog.h"
#include "dialogs/context_help.h"
#include "dialogs/dialogs.h"
#include "dialogs/site_content_page.h"
#include "dialogs/site_general_page.h"
#include "dialogs/site_scan_page.h"
#include "document/page_list.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "scan/http_address.h"

namespace pw {
namespace {

// The sheet's OK holds the address to the URL rule, as Add New Page does: a refused one is
// explained on the General page, and the sheet stays open.
class SitePropertiesSheet final : public HelpPropertySheet {
 public:
  SitePropertiesSheet(QWidget* owner, SiteGeneralPage& general, platform::Prompt& prompt)
      : HelpPropertySheet(HelpPropertySheet::tr("Web Site Properties"), owner, 0),
        general_(general),
        prompt_(prompt) {}

  // The address as the page takes it; valid once the sheet was accepted.
  const std::string& url() const { return url_; }

  void accept() override {
    url_ = general_.url();
    if (!CompleteWebUrl(&url_)) {
      prompt_.Show(OtherSchemeMessage(url_), platform::Prompt::Icon::kWarning,
                   platform::Prompt::Buttons::kOk);
      tabs()->setCurrentWidget(&general_);
      general_.FocusUrl();
      return;
    }
    HelpPropertySheet::accept();
  }

 private:
  SiteGeneralPage& general_;
  platform::Prompt& prompt_;
  std::string url_;
};

}  // namespace

void ShowPageProperties(PageList& document, QWidget* owner, PageRecord& page) {
  auto* general = new SiteGeneralPage(page);
  SitePropertiesSheet sheet(owner, *general, document.prompt());
  auto* scan = new SiteScanPage(page);
  sheet.AddPage(general);
  sheet.AddPage(scan);
  sheet.AddPage(new SiteContentPage(page));
  if (sheet.exec() != QDialog::Accepted) return;
  document.SetPageProperties(page, sheet.url(), general->keep_local_copy(), scan->frequency());
}

}  // namespace pw
