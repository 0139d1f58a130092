/*
 * Keeps the newest version and the version count of each page asked about, and words them for
 * display. Of compares a page's URL and last attempt with the cached entry and goes to the store
 * only when either differs. The Forget methods drop entries that this comparison cannot tell are
 * stale, and the static text methods work on the results alone.
 */
#include "view/change_summaries.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include <QDateTime>

#include "model/page_record.h"

namespace pw {
namespace {

// A count of 1 gives "+1 word"; 0 and 2 both take the plural.
QString WordsText(char sign, int count) {
  // U+2212, the minus sign, lines up with the plus sign in the desktop's fonts.
  const QString mark = sign == '+' ? QStringLiteral("+") : QStringLiteral("\u2212");
  return QStringLiteral("%1%2 %3").arg(mark).arg(count).arg(count == 1 ? "word" : "words");
}

}  // namespace

void ChangeSummaries::SetStore(history::VersionStore* store) {
  store_ = store;
  // Entries read from the old store say nothing about the new one. References that Of returned
  // into the cache end here.
  cache_.clear();
}

const ChangeSummaries::Latest& ChangeSummaries::Of(PageRecord* page) {
  if (store_ == nullptr || page == nullptr) return none_;
  std::string url;
  platform::TimeValue last_attempt = 0;
  {
    // Both values are copied so that the store is read without the page's lock. If the page
    // changes meanwhile, the entry carries the old pair and the next call reads again.
    PageLock lock(page->mutex());
    url = page->url;
    last_attempt = page->last_attempt;
  }
  auto it = cache_.find(page);
  if (it != cache_.end() && it->second.url == url && it->second.last_attempt == last_attempt) {
    return it->second.latest;
  }
  Entry entry;
  entry.url = url;
  entry.last_attempt = last_attempt;
  const std::vector<history::VersionInfo> versions = store_->Versions(url);  // oldest first
  entry.latest.count = static_cast<int>(versions.size());
  if (!versions.empty()) entry.latest.newest = versions.back();
  return (cache_[page] = std::move(entry)).latest;
}

// The key is a bare address, which a later record could reuse, so the entry should go when its
// page does.
void ChangeSummaries::Forget(const PageRecord* page) { cache_.erase(page); }

void ChangeSummaries::ForgetUrls(const std::vector<std::string>& urls) {
  if (cache_.empty() || urls.empty()) return;
  // The views borrow from `urls`, which outlives the set, so no string is copied.
  const std::unordered_set<std::string_view> written(urls.begin(), urls.end());
  std::erase_if(cache_, [&written](const auto& entry) {
    return written.contains(std::string_view(entry.second.url));
  });
}

QString ChangeSummaries::TipText(const Latest& latest) {
  if (latest.count == 0) return {};
  const history::Summary& summary = latest.newest.summary;
  // Shown in local time; the C locale below keeps the day name English whatever the desktop's
  // language.
  const QDateTime when = QDateTime::fromSecsSinceEpoch(latest.newest.fetched_at);
  return QStringLiteral("%1, %2, %3")
      .arg(WordsText('+', summary.words_added), WordsText('-', summary.words_removed),
           QLocale::c().toString(when, QStringLiteral("ddd hh:mm")));
}

QString ChangeSummaries::CountsText(const history::Summary& summary) {
  return QStringLiteral("+%1 \u2212%2").arg(summary.words_added).arg(summary.words_removed);
}

}  // namespace pw
