#pragma once

#include <string>

class QWidget;

namespace pw {

class PageRecord;
class PageList;
namespace history {
class VersionStore;
}

// The dialogs that the list view and the main window open. Each runs modally for `owner`
// (the main window), on the UI thread.

// Add New Page, with the URL and description filled in (either may be empty). On OK the
// page is added by the document's URL rule and its first scan queued, and the document is
// marked modified; an address that the rule refuses keeps the dialog open with a message
// that says why. Cancel changes nothing. An address that the list holds already (as the
// import compares them) adds nothing: a message says so, and the listed page is returned
// for the caller to show. Null otherwise.
PageRecord* PromptNewPage(PageList& document, QWidget* owner, const std::string& url,
                          const std::string& description);

// The Web Site Properties sheet of `page`. On OK the page takes the URL by the document's
// URL rule (http:// added to one without a scheme; another scheme keeps the sheet open with
// the message of Add New Page), the local-copy flag and the frequency, kPageChanged is told
// and the document marked modified, with or without changes; Cancel leaves the page as it
// was. The caller holds the page's lock for the whole call, so a scan of the page waits
// until the sheet has closed.
void ShowPageProperties(PageList& document, QWidget* owner, PageRecord& page);

// The Options sheet with its Browser, History and Connections pages. On OK the browser
// settings take the page's values and are saved, the history's limits are written to the
// settings and given to the history (`store`, or the one that the program opened while the
// sheet was open; none: the next start takes them), the connection limits are written to
// the settings, and the document is marked modified; true then, for the caller to put the
// connection limits to use. Cancel changes nothing.
bool ShowOptions(PageList& document, QWidget* owner, history::VersionStore* store = nullptr);

// The About box.
void ShowAbout(QWidget* owner);

}  // namespace pw
