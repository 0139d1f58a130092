/*
 * Moves a page and its watch rules between the document and the clipboard. Copying packs the page
 * into one QMimeData under its lock, and cutting is a copy followed by removal. Pasting tries the
 * page block first and falls back to text, which it only offers to the caller as a URL. The rules
 * travel beside the block with their URL in front, so that the paste can match them to the page.
 */
#include "view/clipboard.h"

#include <span>
#include <vector>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include "document/page_list.h"
#include "exchange/page_exchange.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "scan/scan_queue.h"

namespace pw {

std::unique_ptr<QMimeData> MakePageMimeData(PageRecord& page, const std::string& rules) {
  const std::vector<std::uint8_t> block = StorePageBlock(page);
  auto data = std::make_unique<QMimeData>();
  // The order the formats are set in is the order they are offered in.
  data->setData(kPageFormat, QByteArray(reinterpret_cast<const char*>(block.data()),
                                        static_cast<qsizetype>(block.size())));
  data->setText(QString::fromUtf8(page.url.data(), static_cast<qsizetype>(page.url.size())));
  // Without rules the format is left out altogether, and a paste then leaves the store's rules for
  // that URL alone.
  if (!rules.empty())
    data->setData(kRulesFormat, QByteArray::fromStdString(page.url + "\n" + rules));
  return data;
}

bool CopyPage(PageRecord& page, history::VersionStore* store) {
  std::string url;
  {
    // The lock is taken twice so that the store is not read while it is held. The URL can change
    // in between, which is why it is compared again below and the rules are dropped if it differs.
    PageLock lock(page.mutex());
    url = page.url;
  }
  // One page's rules: a read of the history that takes milliseconds.
  std::string rules;
  if (store != nullptr) rules = store->Rules(url).value_or(std::string());
  std::unique_ptr<QMimeData> data;
  {
    PageLock lock(page.mutex());
    data = MakePageMimeData(page, page.url == url ? rules : std::string());
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Kept only to compare addresses afterwards, since release() gives the object away.
  const QMimeData* offered = data.get();
  clipboard->setMimeData(data.release());  // the clipboard owns it from here
  // The clipboard gives back what it was given only while it holds the selection.
  return clipboard->mimeData() == offered;
}

bool CutPage(PageList& document, PageRecord* page, history::VersionStore* store) {
  // The copy has to succeed first, or the page would be gone from both places. `page` must not be
  // null.
  if (!CopyPage(*page, store)) return false;
  document.CutPage(page);
  return true;
}

PasteResult PasteFrom(PageList& document, const QMimeData* data,
                      const std::function<void(const std::string& url)>& offer_url,
                      history::VersionStore* store) {
  PasteResult result = PasteResult::kNothing;
  std::string url;
  if (data != nullptr && data->hasFormat(kPageFormat)) {
    const QByteArray block = data->data(kPageFormat);
    std::unique_ptr<PageRecord> page =
        LoadPageBlock(std::span(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                static_cast<std::size_t>(block.size())));
    // Leaves before SetModifiedFlag, unlike the other outcomes.
    if (page == nullptr) return PasteResult::kDamaged;
    // Copied before the move below, which leaves `page` empty.
    const std::string url = page->url;
    document.AddPageRecord(std::move(page));
    // Rules that came for another URL are not this page's.
    if (store != nullptr && data->hasFormat(kRulesFormat)) {
      const std::string rules = data->data(kRulesFormat).toStdString();
      const std::size_t end = rules.find('\n');
      // Only the first line feed divides, so the rules may hold more of them. With a URL of 20
      // characters `end` is 20 and the rules start at 21; a size of 21 means there are none, and
      // nothing is stored. The compare covers the whole first line, so a URL that merely begins
      // the same does not match.
      if (end != std::string::npos && rules.compare(0, end, url) == 0 && end + 1 < rules.size() &&
          store->SetRules(url, std::string_view(rules).substr(end + 1))) {
        // Reached only when the store took the rules.
        document.scan_queue().RulesChanged();
      }
    }
    result = PasteResult::kPageAdded;
  } else if (data != nullptr && data->hasText()) {
    switch (UrlFromPastedText(data->text().toStdString(), &url)) {
      case PastedText::kUrl:
        // Called before the document is marked modified, and without a test for an empty function.
        offer_url(url);
        result = PasteResult::kUrlOffered;
        break;
      case PastedText::kOtherScheme:
        result = PasteResult::kOtherScheme;
        break;
      case PastedText::kNoUrl:
        break;
    }
  }
  document.SetModifiedFlag();
  return result;
}

}  // namespace pw
