#pragma once

#include <functional>
#include <memory>
#include <string>

class QMimeData;

namespace pw {

class PageRecord;
class PageList;
namespace history {
class VersionStore;
}

// Beside the page's "Vigilon.URL" block, whose bytes stay as they are, the page's watch
// rules travel between Pagewarden lists in this format: the page's URL, a line feed, then
// the rules as the page history keeps them.
inline constexpr char kRulesFormat[] = "application/x-pagewarden-rules";

// A page as the clipboard carries it: its "Vigilon.URL" block first, its URL as text
// second, and its watch rules (`rules`, as the page history keeps them) in kRulesFormat
// when it has any. Caller holds the page's lock.
std::unique_ptr<QMimeData> MakePageMimeData(PageRecord& page, const std::string& rules = {});

// Copy: puts `page` on the clipboard in place of what was there, with its rules from
// `store` when given. False when the clipboard did not take it. Takes the page's lock
// itself. The document is not marked modified.
bool CopyPage(PageRecord& page, history::VersionStore* store = nullptr);

// Cut: Copy, then the page leaves the document. False, with the page kept, when the
// clipboard did not take it.
bool CutPage(PageList& document, PageRecord* page, history::VersionStore* store = nullptr);

// What a paste did.
enum class PasteResult {
  kPageAdded,    // a "Vigilon.URL" block came in as a whole page, scan history included
  kUrlOffered,   // text that holds a web URL went to the Add New Page dialog
  kOtherScheme,  // the text is an address of another scheme ("ftp://", "mailto:")
  kNothing,      // no block, and no text that could be an address
  kDamaged,      // the block is not exactly one page of a web URL: nothing added, modified
                 // flag unchanged
};

// Paste from `data` (the clipboard's contents; may be null): a page block is added as it
// was, without a scan, and rules in kRulesFormat for that page's URL are kept in `store`
// (when given) for the next check; otherwise the URL of the text (UrlFromPastedText: trimmed,
// "http://" put in front of an address without a scheme) goes to `offer_url`. The document is
// marked modified afterwards, also when nothing was added, unless the block was damaged. UI thread.
PasteResult PasteFrom(PageList& document, const QMimeData* data,
                      const std::function<void(const std::string& url)>& offer_url,
                      history::VersionStore* store = nullptr);

}  // namespace pw
