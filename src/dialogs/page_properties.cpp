#include "dialogs/context_help.h"
#include "dialogs/dialogs.h"
#include "dialogs/site_content_page.h"
#include "dialogs/site_general_page.h"
#include "dialogs/site_scan_page.h"
#include "document/pages_document.h"
#include "model/page_record.h"

namespace pw {

void ShowPageProperties(CVigilonDoc& document, QWidget* owner, CUrl& page) {
  CHelpPropertySheet sheet(CHelpPropertySheet::tr("Web Site Properties"), owner, 0);
  auto* general = new CSiteGeneralPage(page);
  auto* scan = new CSiteScanPage(page);
  sheet.AddPage(general);
  sheet.AddPage(scan);
  sheet.AddPage(new CSiteContentPage(page));
  if (sheet.exec() != QDialog::Accepted) return;
  page.url = general->url();
  page.keep_local_copy = general->keep_local_copy() ? 1 : 0;
  page.frequency = scan->frequency();
  document.UpdateAllViews(kHintPageChanged, &page);
  document.SetModifiedFlag();
}

}  // namespace pw
