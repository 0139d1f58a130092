/*
 * Asks for a page's address and description and adds the page to the list unless its address is
 * there already. PromptNewPage runs the dialog, whose accept() lets it close with OK only when the
 * URL rule takes the address. The typed text is then looked up in its completed form, and either
 * the page found is reported and returned or a new one is added.
 */
#include "dialogs/add_page_dialog.h"

#include "dialogs/dialog_units.h"
#include "dialogs/dialogs.h"
#include "dialogs/icons.h"
#include "dialogs/text_bytes.h"
#include "document/page_list.h"
#include "exchange/page_exchange.h"
#include "platform/prompt.h"
#include "scan/http_address.h"
#include "ui_add_page_dialog.h"

namespace pw {
namespace {

// The page of the list that already has the address the dialog was left with, or null.
PageRecord* ListedPage(const PageList& document, std::string typed) {
  // Completes its own copy in place, so the lookup uses the completed address and not the text as
  // typed.
  if (!CompleteWebUrl(&typed)) return nullptr;  // the URL rule's case
  return document.FindUrl(typed);
}

}  // namespace

std::string OtherSchemeMessage(const std::string& url) {
  return "Pagewarden watches http:// and https:// pages only, so it cannot watch " +
         UrlForDisplay(url) + ".";
}

AddPageDialog::AddPageDialog(QWidget* owner, const std::string& url, const std::string& description,
                             platform::Prompt& prompt)
    : HelpDialog(owner),
      prompt_(prompt),
      ui_(std::make_unique<Ui::AddPageDialog>()),
      original_url_(url),
      original_description_(description) {
  ui_->setupUi(this);
  SetHelpTopics({
      {ui_->url, "context.add-page.url"},
      {ui_->description, "context.add-page.description"},
      {ui_->urlLabel, "context.add-page.url-label"},
      {ui_->descriptionLabel, "context.add-page.description-label"},
      {ui_->instructions, kNoHelpTopic},
      {ui_->icon, kNoHelpTopic},
      {ui_->help, kNoHelpTopic},
  });
  ConnectHelpButton();
  SetMinimumDialogUnits(ui_->url, 183, 0);
  SetMinimumDialogUnits(ui_->description, 183, 0);
  SetMinimumDialogUnits(ui_->instructions, 124, 24);
  for (QWidget* button : {static_cast<QWidget*>(ui_->ok), static_cast<QWidget*>(ui_->cancel),
                          static_cast<QWidget*>(ui_->help)}) {
    SetMinimumDialogUnits(button, 50, 14);
  }
  SetButtonBoxIcon(ui_->ok, QDialogButtonBox::Ok);
  SetButtonBoxIcon(ui_->cancel, QDialogButtonBox::Cancel);
  SetButtonBoxIcon(ui_->help, QDialogButtonBox::Help);
  ui_->icon->setPixmap(ProgramIcon(QStringLiteral(":/icons/page.svg"), 32));
  ui_->url->setText(TextFromBytes(url));
  ui_->description->setText(TextFromBytes(description));
  ui_->url->setFocus();
}

AddPageDialog::~AddPageDialog() = default;

QString AddPageDialog::HelpTopic() const { return QStringLiteral("dialog.add-page"); }

// Both accept() and PromptNewPage read the address through here, so the text checked is the text
// used.
std::string AddPageDialog::url() const {
  // A pasted address with a line end in it keeps only its first line.
  return std::string(FirstLine(BytesFromText(ui_->url->text(), original_url_)));
}

void AddPageDialog::accept() {
  std::string typed = url();
  // The completed form stays in this local copy: the edit keeps what was typed, and later users of
  // url() must complete it again.
  if (!CompleteWebUrl(&typed)) {
    prompt_.Show(OtherSchemeMessage(typed), platform::Prompt::Icon::kWarning,
                 platform::Prompt::Buttons::kOk);
    ui_->url->setFocus();
    ui_->url->selectAll();
    return;
  }
  HelpDialog::accept();
}

std::string AddPageDialog::description() const {
  return BytesFromText(ui_->description->text(), original_description_);
}

// Returns the page that already has the address. Null means either Cancel or a page added, so a
// caller cannot tell those two apart by the result.
PageRecord* PromptNewPage(PageList& document, QWidget* owner, const std::string& url,
                          const std::string& description) {
  AddPageDialog dialog(owner, url, description, document.prompt());
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  if (PageRecord* listed = ListedPage(document, dialog.url())) {
    std::string shown;
    {
      // The page's url is read under its mutex and copied out; the block ends before the message,
      // so the lock is not held while the user reads it.
      PageLock lock(listed->mutex());
      shown = UrlForDisplay(listed->url);
    }
    document.prompt().Show(shown + " is already in the list.", platform::Prompt::Icon::kInformation,
                           platform::Prompt::Buttons::kOk);
    document.SetModifiedFlag();  // as every OK does
    return listed;
  }
  // AddPage applies the URL rule, which the dialog has checked, and queues the first scan.
  document.AddPage(dialog.description(), dialog.url());
  document.SetModifiedFlag();
  return nullptr;
}

}  // namespace pw
