#include "view/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <span>
#include <vector>

#include "document/page_list.h"
#include "exchange/page_exchange.h"
#include "model/page_record.h"

namespace pw {

std::unique_ptr<QMimeData> MakePageMimeData(PageRecord& page) {
  const std::vector<std::uint8_t> block = StorePageBlock(page);
  auto data = std::make_unique<QMimeData>();
  // The order the formats are set in is the order they are offered in.
  data->setData(kPageFormat, QByteArray(reinterpret_cast<const char*>(block.data()),
                                        static_cast<qsizetype>(block.size())));
  data->setText(QString::fromUtf8(page.url.data(), static_cast<qsizetype>(page.url.size())));
  return data;
}

bool CopyPage(PageRecord& page) {
  std::unique_ptr<QMimeData> data;
  {
    PageLock lock(page.mutex());
    data = MakePageMimeData(page);
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* offered = data.get();
  clipboard->setMimeData(data.release());  // the clipboard owns it from here
  // The clipboard gives back what it was given only while it holds the selection.
  return clipboard->mimeData() == offered;
}

bool CutPage(PageList& document, PageRecord* page) {
  if (!CopyPage(*page)) return false;
  document.CutPage(page);
  return true;
}

PasteResult PasteFrom(PageList& document, const QMimeData* data,
                      const std::function<void(const std::string& url)>& offer_url) {
  PasteResult result = PasteResult::kNothing;
  std::string url;
  if (data != nullptr && data->hasFormat(kPageFormat)) {
    const QByteArray block = data->data(kPageFormat);
    std::unique_ptr<PageRecord> page =
        LoadPageBlock(std::span(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                static_cast<std::size_t>(block.size())));
    if (page == nullptr) return PasteResult::kDamaged;
    document.AddPageRecord(std::move(page));
    result = PasteResult::kPageAdded;
  } else if (data != nullptr && data->hasText()) {
    switch (UrlFromPastedText(data->text().toStdString(), &url)) {
      case PastedText::kUrl:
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
