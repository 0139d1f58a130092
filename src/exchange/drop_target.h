#pragma once

// What the pages list makes of a drag: at its entry, whether a drop would add anything and
// what; at the drop, the pages added from that. The window system's side (which formats a
// drag offers, the dialog a drop may open) comes in through the two small interfaces below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/page_exchange.h"

namespace pw {

// The data of a drag, asked for at its entry. UI thread.
class DragData {
 public:
  virtual ~DragData() = default;
  // The bytes that the drag offers under `format` (one of kTextFormat, kUriListFormat,
  // kMozUrlFormat, kFileGroupDescriptorFormat; text as UTF-8). False when it offers none.
  virtual bool Get(std::string_view format, std::vector<std::uint8_t>* bytes) = 0;
  // The "FileContents" of the file group's item `index`. False when unavailable.
  virtual bool GetFileContents(std::size_t index, std::vector<std::uint8_t>* bytes) = 0;
};

// What a drop does with what it found: adds pages at once, lets the user confirm a URL in
// the Add New Page dialog (which returns when the dialog has closed), or tells why a drop
// of shortcut files added nothing. UI thread.
class DropSink {
 public:
  virtual ~DropSink() = default;
  // Adds the pages together, in order, each URL with its description.
  virtual void AddPages(const std::vector<LinkPair>& pages) = 0;
  virtual void PromptNewPage(const std::string& url, const std::string& description) = 0;
  // None of the dropped shortcut files was added, because the one at `path` could not be
  // read (`readable` false: missing, no regular file, unreadable) or holds no web URL.
  virtual void RefuseShortcutFiles(const std::string& path, bool readable) = 0;
};

// The drag over the list: filled at its entry, kept while it moves and when it leaves,
// used and cleared by the drop. Either URL pairs or shortcut files are pending, never both.
struct DragState {
  bool accept = false;  // a drop would add something: the drag is shown as a copy
  std::vector<std::string> urls;
  std::vector<std::string> descriptions;  // one per URL, at the same position; may be empty
  std::vector<std::string> shortcut_files;

  void Clear() { *this = DragState(); }
  bool operator==(const DragState&) const = default;
};

// Judges a drag at its entry, taking the first of these that the drag offers and that
// yields something: virtual shortcut files (a file group), browser links
// ("text/x-moz-url"), a URI list (all of it local shortcut files, or web URLs), text that
// begins with a web URL. No file is opened yet.
DragState EnterDrag(DragData& data);

// Adds what `state` holds, in order, and clears it. The one URL of a drop goes to the
// dialog when it came without a description, and is added directly otherwise. Several URLs
// are added together, those without a description described by their address, never one
// dialog after another. Shortcut files are read now and added together under their
// files' descriptions, or, when any of them cannot be read or holds no web URL, none is.
void Drop(DragState* state, DropSink& sink);

}  // namespace pw
