#include "exchange/drop_target.h"

#include <algorithm>
#include <utility>

#include "exchange/page_exchange.h"
#include "scan/http_address.h"

namespace pw {
namespace {

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void AddPending(DragState* state, std::string url, std::string description) {
  state->urls.push_back(std::move(url));
  state->descriptions.push_back(std::move(description));
  state->accept = true;
}

// Items of a file group that are Internet Shortcuts of web pages; the others are skipped.
void GatherVirtualShortcuts(DragData& data, DragState* state) {
  std::vector<std::uint8_t> bytes;
  if (!data.Get(kFileGroupDescriptorFormat, &bytes)) return;
  const std::vector<FileGroupItem> items = ParseFileGroupDescriptor(bytes);
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string url;
    if (!data.GetFileContents(i, &bytes) || !VirtualShortcutUrl(bytes, items[i].size, &url) ||
        !IsWebUrl(url)) {
      continue;
    }
    AddPending(state, std::move(url), VirtualShortcutDescription(items[i].name));
  }
}

void GatherBrowserLinks(DragData& data, DragState* state) {
  std::vector<std::uint8_t> bytes;
  if (!data.Get(kMozUrlFormat, &bytes)) return;
  for (LinkPair& link : ParseMozUrl(bytes)) {
    if (IsWebUrl(link.url)) AddPending(state, std::move(link.url), std::move(link.description));
  }
}

// A list with any local file in it is a list of shortcut files, taken whole or not at all;
// otherwise its web URLs are taken, without descriptions.
void GatherUriList(DragData& data, DragState* state) {
  std::vector<std::uint8_t> bytes;
  if (!data.Get(kUriListFormat, &bytes)) return;
  const std::vector<std::string> entries = ParseUriList(AsText(bytes));
  if (std::none_of(entries.begin(), entries.end(), IsFileUri)) {
    for (const std::string& entry : entries) {
      if (IsWebUrl(entry)) AddPending(state, entry, std::string());
    }
    return;
  }
  for (const std::string& entry : entries) {
    std::string path;
    if (!LocalFileFromUri(entry, &path) || !IsShortcutFileName(path)) {
      state->shortcut_files.clear();
      return;
    }
    state->shortcut_files.push_back(std::move(path));
  }
  state->accept = true;
}

void GatherText(DragData& data, DragState* state) {
  std::vector<std::uint8_t> bytes;
  std::string url;
  if (data.Get(kTextFormat, &bytes) && UrlFromText(AsText(bytes), &url)) {
    AddPending(state, std::move(url), std::string());
  }
}

}  // namespace

DragState EnterDrag(DragData& data) {
  DragState state;
  GatherVirtualShortcuts(data, &state);
  if (!state.accept) GatherBrowserLinks(data, &state);
  if (!state.accept) GatherUriList(data, &state);
  if (!state.accept) GatherText(data, &state);
  return state;
}

void Drop(DragState* state, DropSink& sink) {
  // Taken out first: a dialog opened below runs an event loop, and another drag may enter
  // meanwhile and fill the state anew.
  const DragState dropped = std::exchange(*state, DragState());
  if (!dropped.accept) return;
  if (dropped.urls.size() == 1 && dropped.descriptions[0].empty()) {
    sink.PromptNewPage(dropped.urls[0], dropped.descriptions[0]);
    return;
  }
  std::vector<LinkPair> pages;
  pages.reserve(dropped.urls.size() + dropped.shortcut_files.size());
  for (std::size_t i = 0; i < dropped.urls.size(); ++i) {
    pages.push_back({dropped.urls[i], !dropped.descriptions[i].empty()
                                          ? dropped.descriptions[i]
                                          : DescriptionFromUrl(dropped.urls[i])});
  }
  for (const std::string& path : dropped.shortcut_files) {
    LinkPair page;
    const bool readable = ReadShortcutFile(path, &page.url, &page.description);
    // A file that gives no page spoils the list, as a file of another kind does at the
    // entry: a drop adds all of its files or none.
    if (!readable || page.url.empty() || !CompleteWebUrl(&page.url)) {
      sink.RefuseShortcutFiles(path, readable);
      return;
    }
    if (page.description.empty()) page.description = DescriptionFromUrl(page.url);
    pages.push_back(std::move(page));
  }
  if (!pages.empty()) sink.AddPages(pages);
}

}  // namespace pw
