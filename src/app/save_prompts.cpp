#include "app/save_prompts.h"

#include "document/page_list.h"
#include "platform/prompt.h"

namespace pw {
namespace {

constexpr char kReadOnlyMessage[] = "The pages list is marked as read-only and cannot be updated.";
constexpr char kWriteErrorMessage[] = "Error writing the pages list.";

bool AskRetry(platform::Prompt& prompt, const char* message) {
  return prompt.Show(message, platform::Prompt::Icon::kError,
                     platform::Prompt::Buttons::kRetryCancel) == platform::Prompt::Answer::kRetry;
}

}  // namespace

bool SaveBeforeClosing(PageList& document, platform::Prompt& prompt) {
  using SaveResult = PageList::SaveResult;
  SaveResult result = document.SaveModified();
  // The read-only mark is looked at until it is gone; from then on only the write is
  // tried again, and a mark set meanwhile is one more reason for it to fail.
  while (result == SaveResult::kReadOnly) {
    if (!AskRetry(prompt, kReadOnlyMessage)) return false;
    result = document.SaveModified();
  }
  while (result == SaveResult::kFailed) {
    // The reason first, then the question.
    prompt.Show(
        "Cannot write the pages file " + document.path() + ": " + document.last_error() + ".",
        platform::Prompt::Icon::kError, platform::Prompt::Buttons::kOk);
    if (!AskRetry(prompt, kWriteErrorMessage)) return false;
    result = document.Save() ? SaveResult::kSaved : SaveResult::kFailed;
  }
  return true;
}

}  // namespace pw
