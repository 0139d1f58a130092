#include <string>

#include <QTabWidget>

#include "dialogs/add_page_dialog.h"
#include "dialogs/context_help.h"
#include "dialogs/dialogs.h"
#include "dialogs/site_content_page.h"
#include "dialogs/site_filter_page.h"
#include "dialogs/site_general_page.h"
#include "dialogs/site_scan_page.h"
#include "document/page_list.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "scan/http_address.h"
#include "scan/version_keeper.h"

namespace pw {
namespace {

// The sheet's OK holds the address to the URL rule, as Add New Page does: a refused one is
// explained on the General page, and the sheet stays open. So do watch rules with a
// problem, shown on the Filter page, and rules that the history could not keep.
class SitePropertiesSheet final : public HelpPropertySheet {
 public:
  SitePropertiesSheet(QWidget* owner, SiteGeneralPage& general, platform::Prompt& prompt,
                      ScanQueue& queue)
      : HelpPropertySheet(HelpPropertySheet::tr("Web Site Properties"), owner, 0),
        general_(general),
        prompt_(prompt),
        queue_(queue) {}

  void SetFilterPage(SiteFilterPage* filter) { filter_ = filter; }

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
    if (filter_ != nullptr) {
      if (!filter_->CheckRules()) {
        tabs()->setCurrentWidget(filter_);
        return;
      }
      bool written = false;
      const bool stored = filter_->StoreRules(url_, &written);
      // The checks read the rules again, the stored ones and any written in part.
      if (written) queue_.RulesChanged();
      if (!stored) {
        prompt_.Show("The watch rules could not be kept: " + filter_->store()->LastError() + ".",
                     platform::Prompt::Icon::kWarning, platform::Prompt::Buttons::kOk);
        tabs()->setCurrentWidget(filter_);
        return;
      }
    }
    HelpPropertySheet::accept();
  }

 private:
  SiteGeneralPage& general_;
  platform::Prompt& prompt_;
  ScanQueue& queue_;
  SiteFilterPage* filter_ = nullptr;
  std::string url_;
};

}  // namespace

void ShowPageProperties(PageList& document, QWidget* owner, PageRecord& page) {
  auto* general = new SiteGeneralPage(page);
  // Null while the history is being opened: the Filter page takes it up when it comes.
  history::VersionStore* store =
      document.versions() != nullptr ? document.versions()->store() : nullptr;
  SitePropertiesSheet sheet(owner, *general, document.prompt(), document.scan_queue());
  auto* scan = new SiteScanPage(page);
  auto* filter = new SiteFilterPage(page, store);
  sheet.AddPage(general);
  sheet.AddPage(scan);
  sheet.AddPage(new SiteContentPage(page));
  sheet.AddPage(filter);
  sheet.SetFilterPage(filter);
  filter->PreviewUrlFrom([general] { return general->url(); });
  if (sheet.exec() != QDialog::Accepted) return;
  document.SetPageProperties(page, sheet.url(), general->keep_local_copy(), scan->frequency());
}

}  // namespace pw
