#pragma once

namespace pw {

namespace platform {
class Prompt;
}  // namespace platform
class PageList;

// Before the list is closed or replaced: writes a changed list, and when that cannot be
// done asks the user through `prompt`, as often as the user chooses Retry. A file marked
// read-only asks Retry or Cancel; a write that fails first shows its reason ("Cannot
// write the pages file PATH: REASON."), then asks Retry or Cancel. True once the list is
// written (or had nothing to write). False after Cancel: the close or replacement must
// not go on, and the list stays as it is, still modified, so that it can be saved
// elsewhere. UI thread.
bool SaveBeforeClosing(PageList& document, platform::Prompt& prompt);

}  // namespace pw
